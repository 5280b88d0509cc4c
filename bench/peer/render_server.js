// The render service a careful user writes instead: a Node HTTP server keeping 4 pages of
// one puppeteer-core Chromium (Debian's), answering each GET /render?url=...&width=&height=
// with the page loaded to networkidle0 and a PNG screenshot. Prints "listening PORT".
//
//   NODE_PATH=build-bench/peer/node_modules node render_server.js CHROMIUM PROFILE_DIR
const http = require('http');
const puppeteer = require('puppeteer-core');

const [chromium, profile] = process.argv.slice(2);
const PAGES = 4;

(async () => {
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // No GPU and a closed network here; pages in the background are not slowed down (four
    // tabs load at once); --no-sandbox only as root, where Chromium refuses to start
    // without it.
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--no-first-run', '--disable-sync', '--disable-background-timer-throttling',
           '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
           '--user-data-dir=' + profile].concat(
        process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  const free = [];
  const waiting = [];
  for (let i = 0; i < PAGES; i++) free.push(await browser.newPage());
  const take = () => free.length ? Promise.resolve(free.pop()) :
                                   new Promise(resolve => waiting.push(resolve));
  const give = page => waiting.length ? waiting.shift()(page) : free.push(page);

  const server = http.createServer(async (req, res) => {
    const q = new URL(req.url, 'http://x').searchParams;
    if (!req.url.startsWith('/render') || !q.get('url')) {
      res.writeHead(404).end();
      return;
    }
    const page = await take();
    try {
      await page.setViewport({width: +q.get('width') || 640, height: +q.get('height') || 480});
      await page.goto(q.get('url'), {waitUntil: 'networkidle0', timeout: 60000});
      const png = await page.screenshot({type: 'png'});
      res.writeHead(200, {'Content-Type': 'image/png', 'Content-Length': png.length}).end(png);
    } catch (e) {
      res.writeHead(500).end(String(e));
    } finally {
      give(page);
    }
  });
  server.listen(0, '127.0.0.1', () => console.log('listening ' + server.address().port));
  // Chromium runs in a process group of its own: it is closed with the server.
  process.on('SIGTERM', () => browser.close().finally(() => process.exit(0)));
})().catch(e => { console.error(e); process.exit(1); });
