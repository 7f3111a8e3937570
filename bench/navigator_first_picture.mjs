// Time from the start of `pbcinfo --serve IMAGE` to the first picture on the page's screen,
// in headless Chromium that is already running: the best and the median of BENCH_RUNS.
// Usage: node bench/navigator_first_picture.mjs IMAGE   (PBCINFO: the pbcinfo to measure)
import { launch, serve, variance } from '../tests/browser/lib.mjs';

const image = process.argv[2];
const runs = Number(process.env.BENCH_RUNS || 3);
const browser = await launch();
const times = [];
for (let i = 0; i < runs; i++) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto('about:blank');
  const t0 = performance.now();
  const server = await serve(image);
  let t = 0;
  try {
    await page.goto(`${server.url}?autostart=1`);
    let shown = false;
    while (!shown && performance.now() - t0 < 30000) {
      const v = await variance(page, '#screen canvas').catch(() => 0);
      // A blank canvas has none; the test pattern has thousands.
      shown = v > 400;
    }
    t = performance.now() - t0;
    if (!shown) throw new Error(`no picture within 30 s (${image})`);
  } finally {
    await server.stop();
  }
  times.push(t);
  await page.close();
}
await browser.close();
times.sort((a, b) => a - b);
console.log(`first picture after --serve starts: best ${times[0].toFixed(0)} ms, ` +
  `median ${times[Math.floor(times.length / 2)].toFixed(0)} ms (${runs} runs)`);
