// Redraws docs/serve.png, the README's picture of the page keying the sample scene:
//   node tests/browser/screenshot.mjs MOKURINA SAMPLE_DIR OUT.png
// (scripts/serve_screenshot runs it with the release build and out/sample.)
import path from 'node:path';
import { launchChromium, startServer } from './harness.mjs';

const [mokurina, sample, out] = process.argv.slice(2);
const server = startServer(mokurina, [path.join(sample, 'take.mkv'), '-b', path.join(sample, 'clean.mkv'),
  '--set', 'grain_pixels=1500', '--set', 'record_hand_work=1', '--idle-timeout', '1']);
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 1160 } });
  await page.goto(await server.address);
  await page.waitForFunction(() => window.mokurina.state !== null);
  await page.locator('#frame-number').fill('45');
  await page.locator('#frame-number').dispatchEvent('change');
  const settled = () => page.waitForFunction(() => {
    const m = window.mokurina;
    return !m.previewBusy && m.actions === 0 && m.shown.frame === m.frame && m.shown.revision === m.state.revision;
  });
  await settled();
  // A few corrections with pen tip 3, the pen's own cursor over the preview.
  const box = await page.locator('#preview').boundingBox();
  const zoom = await page.evaluate(() => window.mokurina.zoom);
  const at = (x, y) => [box.x + x * zoom, box.y + y * zoom];
  await page.mouse.move(...at(330, 60));
  await page.focus('#stage');
  await page.keyboard.press('3');
  await page.mouse.down();
  await page.mouse.move(...at(380, 70), { steps: 25 });
  await page.mouse.up();
  await page.keyboard.down('Control');
  await page.mouse.move(...at(300, 150));
  await page.mouse.down();
  await page.mouse.move(...at(300, 200), { steps: 25 });
  await page.keyboard.up('Control');
  await page.mouse.up();
  await page.mouse.move(...at(385, 72));
  await settled();
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  server.child.kill('SIGINT');
  await server.exited;
}
