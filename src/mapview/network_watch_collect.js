// The network watch's collector (TNetworkWatch, network_watch.cpp), run in a script world
// of our own in every frame from its document's creation. This file is one function
// expression: the watch calls it with the name, made anew for each watch, under which sub
// frames post their ends to the top frame.
(function (key) {
  if (window.__orvNetwork) return;
  // When a request of this document ended, on its clock in ms since the epoch (0: not told).
  // A sub frame's ends come without theirs: its clock began apart from the top frame's.
  const endOf = (e) => e.responseEnd > 0 ? performance.timeOrigin + e.responseEnd : 0;
  if (window.top !== window) {
    const post = (names) => { try { window.top.postMessage({ [key]: names }, '*'); } catch (e) {} };
    try {
      new PerformanceObserver((list) => post(list.getEntries().map((e) => e.name)))
          .observe({ type: 'resource', buffered: true });
    } catch (e) {}
    window.__orvNetwork = {};
    return;
  }
  const ended = [], endedAt = [], faults = [];
  const end = (name, at) => { ended.push(name); endedAt.push(at); };
  let longTaskEnd = -1, frames = 0, tickUntil = 0, ticking = false;
  const tick = () => {
    ++frames;
    if (performance.now() < tickUntil) requestAnimationFrame(tick); else ticking = false;
  };
  window.__orvNetwork = {
    id: Math.random().toString(36).slice(2) + Date.now(),
    created: Date.now(),
    take: () => {
      tickUntil = performance.now() + 300;
      if (!ticking) { ticking = true; requestAnimationFrame(tick); }
      return { ended: ended.splice(0, ended.length), endedAt: endedAt.splice(0, endedAt.length),
               now: performance.timeOrigin + performance.now(),
               faults: faults.splice(0, faults.length), frames: frames,
               sinceLongTask: longTaskEnd < 0 ? -1 : performance.now() - longTaskEnd };
    },
  };
  // Our sub frames' ends; the page's own message listeners never see them.
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (!d || typeof d !== 'object' || !Array.isArray(d[key])) return;
    e.stopImmediatePropagation();
    for (const n of d[key]) if (typeof n === 'string') end(n, 0);
  }, true);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) end(e.name, endOf(e));
    }).observe({ type: 'resource', buffered: true });
  } catch (e) {}
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries())
        longTaskEnd = Math.max(longTaskEnd, e.startTime + e.duration);
    }).observe({ type: 'longtask', buffered: true });
  } catch (e) {}
  const fault = (e) => faults.push((e.type === 'webglcontextlost'
      ? 'the page lost its WebGL context'
      : 'the page could not create a WebGL context') +
      (e.statusMessage ? ' (' + e.statusMessage.slice(0, 300) + ')' : ''));
  window.addEventListener('webglcontextcreationerror', fault, true);
  window.addEventListener('webglcontextlost', fault, true);
})
