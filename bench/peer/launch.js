// The benchmarks' peer: puppeteer-core driving Debian's chromium, started with the flags a
// careful user passes on a machine like the benchmark's (no GPU, a closed network);
// --no-sandbox only as root, where Chromium refuses to start without it. Each script is
// run as `node SCRIPT CHROMIUM PROFILE ARGS...` with NODE_PATH at the installed modules.
const puppeteer = require('puppeteer-core');

const [chromium, profile, ...args] = process.argv.slice(2);

function launch() {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--no-first-run', '--disable-sync', '--user-data-dir=' + profile].concat(
        process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
}

// Runs `body` and exits 1 with its error, so that a failed peer never counts as a run.
function main(body) {
  body(args).catch((e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = {launch, main};
