// One picture from a fresh Chromium: URL OUT WIDTH HEIGHT SCALE; the page is taken once
// its network has been idle for 500 ms (networkidle0).
const {launch, main} = require('./launch.js');

main(async ([url, out, w, h, scale]) => {
  const browser = await launch();
  const page = await browser.newPage();
  await page.setViewport({width: +w, height: +h, deviceScaleFactor: +scale});
  await page.goto(url, {waitUntil: 'networkidle0', timeout: 300000});
  await page.screenshot({path: out});
  await browser.close();
});
