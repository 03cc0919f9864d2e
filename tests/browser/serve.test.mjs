// Browser test of `mokurina serve`: a generated clip served by the command, driven in
// Debian's chromium through Playwright as a user would drive the page.
//
//   MOKURINA=build/native/cli/mokurina MOKURINA_MAKE_SAMPLE=.../mokurina_make_sample \
//     node tests/browser/serve.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, startServer } from './harness.mjs';

const MOKURINA = process.env.MOKURINA;
const MAKE_SAMPLE = process.env.MOKURINA_MAKE_SAMPLE;
assert.ok(MOKURINA && MAKE_SAMPLE, 'set MOKURINA and MOKURINA_MAKE_SAMPLE');

const FRAMES = 4;  // of the take; the clean take follows as frames 4 to 7
const BLUE = (p) => p[0] < 60 && p[1] < 60 && p[2] > 190;  // mask colour 1, in the JPEG preview
const started = Date.now();
function step(text) { console.log(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${text}`); }

// One clip holding the take and then the clean take, as an image sequence, made from
// the sample generator's two videos by the command itself (mask type 0 passes frames).
function makeClip(dir) {
  execFileSync(MAKE_SAMPLE, [dir, String(FRAMES)], { stdio: 'ignore' });
  const seq = path.join(dir, 'clip');
  fs.mkdirSync(seq);
  const pass = ['--set', 'mask_type=0', '-q'];
  execFileSync(MOKURINA, ['key', path.join(dir, 'take.mkv'), '-b', path.join(dir, 'clean.mkv'),
    '-o', path.join(seq, 'f_%04d.png'), ...pass]);
  const cleanDir = path.join(dir, 'cleanseq');
  fs.mkdirSync(cleanDir);
  execFileSync(MOKURINA, ['key', path.join(dir, 'clean.mkv'), '-b', path.join(dir, 'clean.mkv'),
    '-o', path.join(cleanDir, 'f_%04d.png'), ...pass]);
  for (let i = 0; i < FRAMES; ++i) {
    const name = (n) => `f_${String(n).padStart(4, '0')}.png`;
    fs.renameSync(path.join(cleanDir, name(i)), path.join(seq, name(FRAMES + i)));
  }
  return path.join(seq, 'f_%04d.png');
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mokurina-browser-'));
let browser = null;
let server = null;
try {
  step('generating the clip');
  const clip = makeClip(dir);
  const clipDir = path.dirname(clip);
  server = startServer(MOKURINA, [clip, '--head-frame', String(FRAMES), '--set', 'grain_pixels=1500',
    '--idle-timeout', '2']);
  const url = await server.address;
  const base = url.replace(/\/\?token=.*/, '');
  const token = url.replace(/.*token=/, '');
  step(`serving at ${url}`);

  // ---- Without the token nothing is served ----
  for (const u of [`${base}/`, `${base}/api/state`, `${base}/api/preview.jpg?frame=0`,
    `${base}/api/state?token=${'0'.repeat(32)}`]) {
    const r = await fetch(u);
    assert.equal(r.status, 403, u);
  }
  const post = await fetch(`${base}/api/set`, { method: 'POST', body: new URLSearchParams({ chroma_width: '9' }) });
  assert.equal(post.status, 403);
  assert.equal((await fetch(`${base}/api/state?token=${token}`)).status, 200);
  const exact = async (frame) => Buffer.from(await (await fetch(`${base}/api/frame.bmp?token=${token}&frame=${frame}`)).arrayBuffer());

  browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => { throw e; });
  await page.goto(url);
  await page.waitForFunction(() => window.mokurina.state !== null);

  // ---- The filter window on the page ----
  assert.equal(await page.locator('#tracks input[type=range]').count(), 13);
  assert.equal(await page.locator('#checks input[type=checkbox]').count(), 8);
  assert.equal(await page.locator('#buttons button').count(), 4);
  assert.equal(await page.locator('#lists select').count(), 3);
  const panel = await page.locator('#panel').innerText();
  for (const text of ['色差幅', 'chroma_width', '手ペン先', 'pen_tip', '比較頭F', 'head_frame',
    '手動修正記録(ペン先１は塗潰し)', 'record_hand_work', '手動修正Undo', '手動修正LOAD', '手動修正SAVE',
    '現ﾌﾚｰﾑを比較頭F', 'INNER_EG'])
    assert.ok(panel.includes(text), `the panel shows ${text}`);

  // Waits until the canvas shows the command's newest state for the frame on show.
  const settled = () => page.waitForFunction(() => {
    const m = window.mokurina;
    return m.state && !m.previewBusy && m.actions === 0 && m.mouseQueue.length === 0 &&
      m.setQueue.size === 0 &&
      m.shown.frame === m.frame && m.shown.revision === m.state.revision;
  });
  // The preview's pixels stay in the page; the test reads the few it looks at.
  const pixels = () => page.evaluate(() => {
    const c = document.getElementById('preview');
    window.testPixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return { w: c.width };
  });
  const pixel = (data, x, y) => page.evaluate(([x, y]) => {
    const i = (y * 640 + x) * 4;
    return Array.from(window.testPixels.slice(i, i + 3));
  }, [x, y]);
  // Pixels whose red moved by more than 40 between testBefore and the last pixels().
  const changedPixels = () => page.evaluate(() => {
    let n = 0;
    for (let i = 0; i < window.testPixels.length; i += 4)
      if (Math.abs(window.testBefore[i + 2] - window.testPixels[i + 2]) > 40) ++n;
    return n;
  });
  const points = async () => Number(/=(\d+)\)/.exec(await page.locator('#title').innerText())[1]);
  await page.click('#zoom-1');
  await settled();

  // ---- A track bar moves, the preview follows ----
  step('track bar');
  await pixels();
  await page.evaluate(() => { window.testBefore = window.testPixels; });
  await page.locator('input[type=range][data-name=chroma_width]').fill('255');
  await settled();
  await pixels();
  const changed = await changedPixels();
  assert.ok(changed > 1000, `the preview changed in ${changed} pixels`);
  // A real drag along the slider: values in between may be dropped, the last one shows.
  const slider = await page.locator('input[type=range][data-name=chroma_width]').boundingBox();
  await page.mouse.move(slider.x + 2, slider.y + slider.height / 2);
  await page.mouse.down();
  await page.mouse.move(slider.x + slider.width * 0.6, slider.y + slider.height / 2, { steps: 40 });
  await page.mouse.up();
  await settled();
  const dragged = await page.locator('input[type=range][data-name=chroma_width]').inputValue();
  assert.ok(Number(dragged) > 100 && Number(dragged) < 200, `dragged to ${dragged}`);
  assert.equal(await page.evaluate(() => window.mokurina.state.tracks[0]), Number(dragged));
  await page.locator('input[type=range][data-name=chroma_width]').fill('80');
  await settled();

  // ---- Hand work: a stroke, a Ctrl stroke and a fill with tip 1 ----
  step('hand work');
  await page.locator('input[data-name=record_hand_work]').check();
  await settled();
  const box = await page.locator('#preview').boundingBox();
  const at = (x, y) => [box.x + x + 0.5, box.y + y + 0.5];
  const stroke = async (x0, x1, y, ctrl) => {
    await page.mouse.move(...at(x0, y));
    if (ctrl) await page.keyboard.down('Control');
    await page.mouse.down();
    await page.mouse.move(...at(x1, y), { steps: x1 - x0 });
    await page.mouse.up();
    if (ctrl) await page.keyboard.up('Control');
    await settled();
  };
  await page.mouse.move(...at(301, 41));
  await page.mouse.move(...at(300, 40));
  await page.keyboard.press('3');
  await settled();
  assert.equal(await page.locator('input[type=range][data-name=pen_tip]').inputValue(), '3');
  let data = await pixels();
  assert.ok(BLUE(await pixel(data, 320, 40)) && !BLUE(await pixel(data, 150, 200)), 'wall keyed out, figure kept');
  await stroke(300, 340, 40, false);
  data = await pixels();
  assert.ok(!BLUE(await pixel(data, 320, 40)), 'the subject stroke brings the wall back');
  assert.equal(await points(), 41);
  await stroke(130, 170, 200, true);
  data = await pixels();
  assert.ok(BLUE(await pixel(data, 150, 200)), 'the Ctrl stroke keys the figure out');
  assert.equal(await points(), 82);
  await page.keyboard.press('1');
  await page.mouse.move(...at(500, 300));
  await page.mouse.down();
  await page.mouse.up();
  await settled();
  data = await pixels();
  assert.ok(!BLUE(await pixel(data, 500, 300)) && !BLUE(await pixel(data, 600, 20)), 'the fill brings the room back');
  assert.ok(BLUE(await pixel(data, 150, 200)), 'the fill stops at the figure');
  assert.equal(await points(), 83);
  assert.ok(await page.locator('#unsaved').isVisible());

  // ---- U removes the last point ----
  step('undo and pen keys');
  await page.keyboard.press('u');
  await settled();
  assert.equal(await points(), 82);
  data = await pixels();
  assert.ok(BLUE(await pixel(data, 500, 300)), 'the fill is undone');

  // ---- Tips by key, the plug-in's pen cursor at the preview's zoom ----
  const cursorAt = async (x, y) => {
    await page.mouse.move(...at(x + 1, y));
    await page.mouse.move(...at(x, y));
    await settled();
    return page.evaluate(() => [document.getElementById('preview').dataset.cursor, document.getElementById('preview').style.cursor]);
  };
  await page.keyboard.press('2');
  await settled();
  assert.equal(await page.locator('input[type=range][data-name=pen_tip]').inputValue(), '2');
  let [id, css] = await cursorAt(200, 100);
  assert.equal(id, '50021');
  assert.match(css, /^url\("?data:image\/png;base64,.*"?\) 1 1, crosshair$/);
  await page.keyboard.press('5');
  await settled();
  [id, css] = await cursorAt(200, 100);
  assert.equal(id, '50051');
  assert.match(css, /\) 4 4, crosshair$/);
  await page.click('#zoom-in');  // 150 %
  await page.click('#zoom-in');  // 200 %: the large cursor
  const box2 = await page.locator('#preview').boundingBox();
  await page.mouse.move(box2.x + 2 * 200 + 3, box2.y + 2 * 100 + 1);
  await page.mouse.move(box2.x + 2 * 200 + 1, box2.y + 2 * 100 + 1);
  await settled();
  assert.equal(await page.evaluate(() => document.getElementById('preview').dataset.cursor), '50052');
  await page.click('#zoom-1');
  await page.keyboard.press('1');
  await settled();
  assert.equal(await points(), 82, 'keys and hovering add no points');

  // ---- Save through the plug-in's dialog, answered by the page ----
  step('save');
  const saved = path.join(clipDir, 'hand.csv');
  await page.click('#buttons button:has-text("手動修正SAVE")');
  await page.locator('#file-dialog[open]').waitFor();
  assert.match(await page.locator('#dialog-path').inputValue(), /clip\/f_%04d_HandWork\.csv$/);
  await page.locator('#dialog-path').fill(path.join(os.tmpdir(), 'elsewhere.csv'));
  await page.click('#dialog-ok');
  await page.waitForFunction(() => document.getElementById('dialog-error').textContent.includes('only into the folders'));
  await page.locator('#dialog-path').fill(saved);
  await page.click('#dialog-ok');
  await page.locator('#file-dialog').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => !window.mokurina.state.dirty);
  const lines = fs.readFileSync(saved, 'latin1').split('\r\n').filter((l) => l);
  assert.equal(lines.length, 82);
  assert.equal(lines[0], '     0,     0,   3,  300,   40');
  assert.ok(lines.includes('     0,     0, 103,  150,  200'));
  assert.deepEqual(fs.readdirSync(clipDir).filter((n) => n.startsWith('.')), [], 'no temporary file left');

  // ---- The command line the page shows reproduces the frame ----
  step('mokurina key with the page\'s command line');
  const command = await page.evaluate(() => window.mokurina.state.command);
  assert.ok(command.includes('--hand-work') && command.includes(saved));
  const keyed = path.join(dir, 'key0.bmp');
  const o = command.indexOf('-o');
  command.splice(o, 2, '-o', keyed, '--frames', '0', '-q');
  execFileSync(MOKURINA, command.slice(1));
  const served = await exact(0);
  assert.ok(served.equals(fs.readFileSync(keyed)), 'the served frame is the keyed frame');

  // ---- Load it back ----
  step('load');
  await page.keyboard.press('u');
  await settled();
  await page.click('#buttons button:has-text("手動修正Undo")');
  await settled();
  assert.equal(await points(), 80);
  // A cancelled dialog writes nothing and changes nothing.
  await page.click('#buttons button:has-text("手動修正SAVE")');
  await page.locator('#file-dialog[open]').waitFor();
  await page.click('#dialog-cancel');
  await page.locator('#file-dialog').waitFor({ state: 'hidden' });
  await settled();
  assert.equal(await points(), 80);
  assert.ok(!fs.existsSync(path.join(clipDir, 'f_%04d_HandWork.csv')));
  await page.click('#buttons button:has-text("手動修正LOAD")');
  await page.locator('#file-dialog[open]').waitFor();
  await page.locator('#dialog-path').fill(path.join(clipDir, 'missing.csv'));
  await page.click('#dialog-ok');
  await page.locator('.notice:has-text("手動修正データ(CSV)ファイルが開けません")').waitFor();
  assert.equal(await points(), 80, 'a file that cannot be opened changes nothing');
  await page.click('#buttons button:has-text("手動修正LOAD")');
  await page.locator('#file-dialog[open]').waitFor();
  await page.locator('#dialog-upload').setInputFiles(saved);
  await page.click('#dialog-ok');
  await page.locator('#file-dialog').waitFor({ state: 'hidden' });
  await settled();
  assert.equal(await points(), 82);
  assert.ok((await exact(0)).equals(fs.readFileSync(keyed)), 'the loaded hand work keys the same frame');

  // ---- The head-frame button and the background view ----
  step('head frame and background view');
  await page.locator('input[type=number][data-name=head_frame]').fill('5');
  await page.locator('input[type=number][data-name=head_frame]').dispatchEvent('change');
  await settled();
  await page.locator('#frame-number').fill(String(FRAMES));
  await page.locator('#frame-number').dispatchEvent('change');
  await settled();
  await page.click('#buttons button:has-text("現ﾌﾚｰﾑを比較頭F")');
  await settled();
  assert.equal(await page.locator('input[type=range][data-name=head_frame]').inputValue(), String(FRAMES));
  const cleanFrame = await exact(FRAMES);  // beyond its own comparison frame: unchanged
  await page.locator('#frame-number').fill('0');
  await page.locator('#frame-number').dispatchEvent('change');
  await page.locator('input[data-name=show_background]').check();
  await settled();
  assert.ok((await exact(0)).equals(cleanFrame), 'the background view shows frame 0 + head_frame');
  await page.locator('input[data-name=show_background]').uncheck();
  await settled();

  // ---- Render ----
  step('render');
  await page.locator('#render-path').fill(path.join(os.tmpdir(), 'outside.mkv'));
  await page.click('#render');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('only into the folders'));
  const rendered = path.join(clipDir, 'render.mkv');
  await page.locator('#render-path').fill(rendered);
  await page.click('#render');
  await page.waitForFunction(() => document.getElementById('render-message').textContent.startsWith('wrote'), null, { timeout: 30000 });
  assert.equal(await page.locator('#render-progress').evaluate((p) => p.value), 2 * FRAMES);
  assert.ok(fs.statSync(rendered).size > 0);
  assert.deepEqual(fs.readdirSync(clipDir).filter((n) => n.startsWith('.')), []);

  // ---- Suggest: the advisor's settings, as `mokurina suggest` gives them ----
  step('suggest');
  assert.ok(await page.locator('#suggest').isVisible());
  const advice = JSON.parse(execFileSync(MOKURINA, ['suggest', clip, '--head-frame', String(FRAMES), '--json']));
  const proposed = Object.entries(advice.settings).map(([name, s]) => [name, s.value]);
  const control = (name) => page.locator(`#panel input[data-name=${name}]:not([type=number])`);
  assert.equal(await control('grain_pixels').inputValue(), '1500');
  assert.notEqual(advice.settings.grain_pixels.value, 1500, 'the sample needs a smaller fill limit');
  await pixels();
  await page.evaluate(() => { window.testBefore = window.testPixels; });
  await page.click('#suggest');
  await page.locator('#suggestion:not([hidden])').waitFor();
  await settled();
  for (const [name, value] of proposed) {
    const input = control(name);
    const shown = (await input.getAttribute('type')) === 'checkbox' ? Number(await input.isChecked()) : Number(await input.inputValue());
    assert.equal(shown, value, `${name} is set as suggest proposes`);
    const reason = await page.locator(`#suggestion dt[data-name=${name}] + dd`).innerText();
    assert.equal(reason, advice.settings[name].reason, `the page says why ${name}=${value}`);
  }
  const line = await page.locator('#command-line').inputValue();
  assert.ok(line.includes(`--set grain_pixels=${advice.settings.grain_pixels.value}`), line);
  assert.ok(!line.includes('grain_pixels=1500') && !line.includes('chroma_width=80'), line);
  await pixels();
  const moved = await changedPixels();
  assert.ok(moved > 100, `the preview changed in ${moved} pixels`);

  // ---- Closing the page with unsaved hand work: the page warns, the command says so ----
  step('close');
  await page.keyboard.press('3');
  await stroke(400, 410, 60, false);
  assert.ok(await page.evaluate(() => window.mokurina.state.dirty), 'the new stroke is not saved');
  // The page asks the browser to warn (headless chromium closes without showing it).
  const warns = await page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.ok(warns, 'the page warns before closing with unsaved hand work');
  await page.close();
  const code = await server.exited;
  assert.equal(code, 0);
  assert.match(server.stderr(), /stopped \(the page was closed\)/);
  assert.match(server.stderr(), /hand work \(93 points\) was not saved/);
  server = null;
  step('done');
} finally {
  if (browser) await browser.close();
  if (server) server.child.kill('SIGINT');
  fs.rmSync(dir, { recursive: true, force: true });
}
