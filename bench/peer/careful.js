// A batch as a careful script does it: one Chromium, K tabs working through the pages side
// by side, each page taken once its network has been idle for 500 ms (networkidle0).
// K WIDTH HEIGHT OUT URL...: OUT/p<i>.png.
const {launch, main} = require('./launch.js');

main(async ([k, w, h, out, ...urls]) => {
  const browser = await launch();
  // The tabs are opened one after another: opened at once, their screenshots failed with
  // "Target closed".
  const pages = [];
  for (let i = 0; i < Math.max(1, +k); i++) {
    const page = await browser.newPage();
    await page.setViewport({width: +w, height: +h});
    pages.push(page);
  }
  // A tab in the background draws no frame, and its screenshot waits for one: each tab is
  // brought to the front for its screenshot, one at a time, while the others load.
  let shooting = Promise.resolve();
  const shoot = (page, path) => {
    const shot = shooting.then(async () => {
      await page.bringToFront();
      await page.screenshot({path});
    });
    shooting = shot.catch(() => {});
    return shot;
  };
  let next = 0;
  const tab = async (page) => {
    while (next < urls.length) {
      const i = next++;
      await page.goto(urls[i], {waitUntil: 'networkidle0', timeout: 300000});
      await shoot(page, out + '/p' + i + '.png');
    }
  };
  await Promise.all(pages.map(tab));
  await browser.close();
});
