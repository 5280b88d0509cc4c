// The network watch's poll (TNetworkWatch, network_watch.cpp), run in the collector's
// script world of the top frame: what finished and what the page did since the last poll.
(function () {
  const n = window.__orvNetwork;
  if (!n || !n.take) return null;
  const pending = [];
  for (const img of document.images)
    if (!img.complete && (img.currentSrc || img.src)) pending.push(img.currentSrc || img.src);
  return Object.assign({ id: n.id, created: n.created, pending: pending }, n.take());
})()
