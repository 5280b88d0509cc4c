// A batch as a quick script does it: one Chromium, one tab, each page taken at its load
// event. OUT URL...: OUT/p<i>.png at 1920 x 1080.
const {launch, main} = require('./launch.js');

main(async ([out, ...urls]) => {
  const browser = await launch();
  const page = await browser.newPage();
  await page.setViewport({width: 1920, height: 1080});
  for (let i = 0; i < urls.length; i++) {
    await page.goto(urls[i], {waitUntil: 'load'});
    await page.screenshot({path: out + '/p' + i + '.png'});
  }
  await browser.close();
});
