// The page of `mokurina serve`: the filter's preview and window in the browser. Every
// action goes to the command, which hands it to the plug-in as the editor would; the
// page only shows what comes back.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const MK_LBUTTON = 1, MK_CONTROL = 8;
const ZOOMS = [0.125, 0.25, 1 / 3, 0.5, 2 / 3, 1, 1.5, 2, 3, 4, 6, 8, 12, 16];
const $ = (id) => document.getElementById(id);

const app = {
  setup: null, state: null,
  frame: 0, zoom: 1, panX: 0, panY: 0,
  shown: { frame: -1, revision: -1 }, previewBusy: false, previewAgain: false,
  mouseQueue: [], mouseBusy: false, lastHover: null,
  setQueue: new Map(), setBusy: false, setInFlight: new Set(),
  overStage: false, dragging: null, panning: null,
  actions: 0,  // requests in flight
};
window.mokurina = app;  // for the browser tests and the curious

async function api(path, params = {}, options = {}) {
  const query = new URLSearchParams({ token, ...(options.query || {}) });
  const init = { method: options.method || 'POST', headers: { 'X-Mokurina-Token': token } };
  if (init.method === 'GET') {
    for (const [k, v] of Object.entries(params)) query.set(k, v);
  } else if (options.body !== undefined) {
    for (const [k, v] of Object.entries(params)) query.set(k, v);
    init.body = options.body;
    init.headers['Content-Type'] = 'application/octet-stream';
  } else {
    init.body = new URLSearchParams(params);
  }
  const response = await fetch(`${path}?${query}`, init);
  const text = await response.text();
  let data = null;
  try { data = JSON.parse(text); } catch (e) { data = { error: text }; }
  if (!response.ok) throw Object.assign(new Error(data.error || response.statusText), { data, status: response.status });
  return data;
}

function status(text) { $('status').textContent = text || ''; }

function notice(text) {
  const n = document.createElement('div');
  n.className = 'notice';
  n.textContent = text;
  $('notices').appendChild(n);
  setTimeout(() => n.remove(), 8000);
}

// ---- Building the controls from the filter's own table and window ----

function buildControls() {
  const s = app.setup;
  const tracks = $('tracks');
  s.tracks.forEach((t, k) => {
    const row = document.createElement('div');
    row.className = 'param';
    row.innerHTML = `<span class="label"></span><span class="name"></span>
      <input type="range"><input type="number">`;
    row.querySelector('.label').textContent = t.label;
    row.querySelector('.name').textContent = t.name;
    const range = row.querySelector('input[type=range]');
    const number = row.querySelector('input[type=number]');
    for (const input of [range, number]) {
      input.min = t.min; input.max = t.max; input.value = t.default;
      input.dataset.name = t.name;
      input.dataset.track = k;
    }
    range.title = number.title = `${t.name}: ${t.min} to ${t.max}, default ${t.default}`;
    range.addEventListener('input', () => { number.value = range.value; queueSet(t.name, range.value); });
    number.addEventListener('change', () => { range.value = number.value; queueSet(t.name, number.value); });
    tracks.appendChild(row);
  });
  const checks = $('checks');
  s.checks.forEach((c, k) => {
    const row = document.createElement('label');
    row.className = 'check';
    row.innerHTML = `<input type="checkbox"><span class="label"></span><span class="name"></span>`;
    row.querySelector('.label').textContent = c.label;
    row.querySelector('.name').textContent = c.name;
    const box = row.querySelector('input');
    box.dataset.name = c.name;
    box.dataset.check = k;
    box.checked = !!c.default;
    box.addEventListener('change', () => queueSet(c.name, box.checked ? 1 : 0));
    checks.appendChild(row);
  });
  for (const b of s.buttons) {
    const button = document.createElement('button');
    button.textContent = b.text;
    button.dataset.id = b.id;
    button.addEventListener('click', () => pressButton(b.id));
    $('buttons').appendChild(button);
  }
  for (const l of s.lists) {
    const caption = document.createElement('label');
    caption.textContent = l.caption;
    const select = document.createElement('select');
    select.dataset.id = l.id;
    l.items.forEach((item, i) => select.add(new Option(item, i)));
    select.addEventListener('change', () => action('/api/list', { id: l.id, index: select.value }));
    caption.htmlFor = select.id = `list-${l.id}`;
    $('lists').append(caption, select);
  }
  $('frame-slider').max = $('frame-number').max = s.frames - 1;
  $('render-path').value = s.output;
  $('suggest').hidden = !s.suggest;
  const canvas = $('preview');
  canvas.width = s.w;
  canvas.height = s.h;
}

// ---- State from the command ----

function applyState(state) {
  if (!state || state.tracks === undefined) return;
  for (const text of state.notices) notice(text);
  if (state.error) status(state.error);
  // Answers can overtake each other; an older state never replaces a newer one.
  if (app.state && state.serial < app.state.serial) return;
  const previous = app.state;
  app.state = state;
  $('title').textContent = state.title;
  document.title = state.title;
  $('unsaved').hidden = !state.dirty;
  // A control whose new value is still on its way keeps what the user set.
  const mine = (name) => app.setQueue.has(name) || app.setInFlight.has(name);
  document.querySelectorAll('[data-track]').forEach((input) => {
    const value = state.tracks[input.dataset.track];
    if (!mine(input.dataset.name) && String(input.value) !== String(value)) input.value = value;
  });
  document.querySelectorAll('[data-check]').forEach((box) => {
    if (!mine(box.dataset.name)) box.checked = !!state.checks[box.dataset.check];
  });
  document.querySelectorAll('#lists select').forEach((select, i) => {
    if (state.lists[i] !== undefined) select.value = state.lists[i];
  });
  $('command-line').value = state.command_line;
  $('command-note').textContent = state.command_note;
  const locked = state.saving;
  // While Render writes, the settings and the filter window stay as they are.
  document.querySelectorAll('#tracks input, #checks input, #lists select, #buttons button')
    .forEach((el) => { el.disabled = locked; });
  $('suggest').disabled = locked || app.suggesting;
  const r = state.render;
  $('render').disabled = r.state === 'running';
  $('render-cancel').hidden = r.state !== 'running';
  $('render-progress').max = Math.max(1, r.total);
  $('render-progress').value = r.done;
  $('render-message').textContent = r.state === 'running' ? `writing ${r.done} / ${r.total}` : r.message;
  const cursor = app.setup.cursors[state.cursor];
  $('preview').style.cursor = cursor ? `url(${cursor.url}) ${cursor.x} ${cursor.y}, crosshair` : 'crosshair';
  $('preview').dataset.cursor = state.cursor;
  if (!previous || previous.revision !== state.revision) requestPreview();
}

async function refreshState() {
  try { applyState(await api('/api/state', { frame: app.frame }, { method: 'GET' })); } catch (e) { status(e.message); }
}

async function action(path, params) {
  ++app.actions;
  try {
    status('');
    applyState(await api(path, { frame: app.frame, ...params }));
  } catch (e) { status(e.message); } finally { --app.actions; }
}

// Track and check changes: the newest value of each name goes out as soon as the
// previous request is back, so a drag never queues up stale values.
function queueSet(name, value) {
  app.setQueue.set(name, value);
  flushSet();
}
async function flushSet() {
  if (app.setBusy || app.setQueue.size === 0) return;
  app.setBusy = true;
  const params = Object.fromEntries(app.setQueue);
  app.setInFlight = new Set(app.setQueue.keys());
  app.setQueue.clear();
  ++app.actions;
  try {
    const state = await api('/api/set', { frame: app.frame, ...params });
    app.setInFlight = new Set();  // its own answer may correct the values (ranges)
    applyState(state);
  } catch (e) { status(e.message); } finally {
    app.setInFlight = new Set();
    --app.actions;
  }
  app.setBusy = false;
  flushSet();
}

// ---- The preview: one request at a time, always for the newest state ----

function requestPreview() {
  if (app.previewBusy) { app.previewAgain = true; return; }
  app.previewBusy = true;
  app.previewAgain = false;
  const frame = app.frame;
  const revision = app.state ? app.state.revision : 0;
  const query = new URLSearchParams({ token, frame, revision });
  fetch(`/api/preview.jpg?${query}`)
    .then(async (response) => {
      if (!response.ok) throw new Error((await response.json()).error);
      return createImageBitmap(await response.blob());
    })
    .then((bitmap) => {
      $('preview').getContext('2d').drawImage(bitmap, 0, 0);
      bitmap.close();
      app.shown = { frame, revision };
      $('preview').dataset.shown = `${frame}:${revision}`;
    })
    .catch((e) => status(e.message))
    .finally(() => {
      app.previewBusy = false;
      const want = app.state ? app.state.revision : 0;
      if (app.previewAgain || app.shown.frame !== app.frame || app.shown.revision !== want) requestPreview();
    });
}

function setFrame(n) {
  n = Math.max(0, Math.min(app.setup.frames - 1, Number(n) | 0));
  app.frame = n;
  $('frame-slider').value = $('frame-number').value = n;
  const s = app.setup;
  const part = n < s.input_frames ? 'INPUT' : 'BACKGROUND';
  $('frame-info').textContent = `${n} / ${s.frames - 1} (${part})`;
  requestPreview();
}

// ---- Zoom and pan ----

function applyView() {
  const canvas = $('preview');
  canvas.style.transform = `translate(${app.panX}px, ${app.panY}px) scale(${app.zoom})`;
  canvas.classList.toggle('pixelated', app.zoom >= 2);
  $('zoom-label').textContent = `${Math.round(app.zoom * 100)}%`;
}
function zoomTo(zoom, cx, cy) {
  const stage = $('stage').getBoundingClientRect();
  if (cx === undefined) { cx = stage.width / 2; cy = stage.height / 2; }
  const ix = (cx - app.panX) / app.zoom, iy = (cy - app.panY) / app.zoom;
  app.zoom = zoom;
  app.panX = cx - ix * zoom;
  app.panY = cy - iy * zoom;
  applyView();
}
function zoomStep(direction, cx, cy) {
  const i = ZOOMS.findIndex((z) => z >= app.zoom - 1e-9);
  const next = direction > 0 ? ZOOMS[Math.min(ZOOMS.length - 1, (ZOOMS[i] > app.zoom + 1e-9 ? i : i + 1))]
                             : ZOOMS[Math.max(0, i - 1)];
  zoomTo(next, cx, cy);
}
function zoomFit() {
  const stage = $('stage').getBoundingClientRect();
  const z = Math.min(stage.width / app.setup.w, stage.height / app.setup.h);
  app.zoom = z > 0 ? z : 1;
  app.panX = (stage.width - app.setup.w * app.zoom) / 2;
  app.panY = (stage.height - app.setup.h * app.zoom) / 2;
  applyView();
}
function zoomOne() {
  const stage = $('stage').getBoundingClientRect();
  app.zoom = 1;
  app.panX = Math.max(0, (stage.width - app.setup.w) / 2);
  app.panY = Math.max(0, (stage.height - app.setup.h) / 2);
  applyView();
}

// ---- Hand work: mouse and keys over the preview go to the plug-in ----

function imagePoint(event) {
  const r = $('preview').getBoundingClientRect();
  return { x: Math.floor((event.clientX - r.left) / app.zoom), y: Math.floor((event.clientY - r.top) / app.zoom) };
}
function inside(p) { return p.x >= 0 && p.y >= 0 && p.x < app.setup.w && p.y < app.setup.h; }

function queueMouse(kind, event, buttonHeld) {
  const p = imagePoint(event);
  if (!inside(p)) return;  // points beside the image are not sent (see the command)
  const flags = (buttonHeld ? MK_LBUTTON : 0) | (event.ctrlKey ? MK_CONTROL : 0);
  const last = app.mouseQueue[app.mouseQueue.length - 1];
  if (!buttonHeld && kind === 'm') {
    // A hover only tells the plug-in where the pen is: keep the newest one.
    if (app.lastHover && app.lastHover.x === p.x && app.lastHover.y === p.y && app.lastHover.flags === flags) return;
    app.lastHover = { x: p.x, y: p.y, flags };
    if (last && last.hover) app.mouseQueue.pop();
    app.mouseQueue.push({ kind, x: p.x, y: p.y, flags, hover: true });
  } else {
    if (kind === 'm' && last && !last.hover && last.x === p.x && last.y === p.y && last.flags === flags) return;
    app.mouseQueue.push({ kind, x: p.x, y: p.y, flags });
  }
  flushMouse();
}
async function flushMouse() {
  if (app.mouseBusy || app.mouseQueue.length === 0) return;
  app.mouseBusy = true;
  const events = app.mouseQueue.splice(0).map((e) => `${e.kind},${e.x},${e.y},${e.flags}`).join(';');
  await action('/api/mouse', { zoom: app.zoom, events });
  app.mouseBusy = false;
  flushMouse();
}

const VK = (code) => {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^Digit([0-9])$/.exec(code);
  if (m) return 0x30 + Number(m[1]);
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return 0x60 + Number(m[1]);
  return 0;
};

function keyOverPreview(event) {
  if (!app.overStage || event.altKey || event.metaKey) return;
  const target = event.target;
  if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT') && target.type !== 'range' && target.type !== 'checkbox') return;
  const vk = VK(event.code);
  if (!vk) return;
  event.preventDefault();
  action('/api/key', { vk });
}

function wirePreview() {
  const stage = $('stage'), canvas = $('preview');
  stage.addEventListener('pointerenter', () => { app.overStage = true; });
  stage.addEventListener('pointerleave', () => { app.overStage = false; app.lastHover = null; });
  stage.addEventListener('contextmenu', (e) => e.preventDefault());
  stage.addEventListener('pointerdown', (e) => {
    stage.focus({ preventScroll: true });
    if (e.button === 1 || e.button === 2 || (e.button === 0 && e.shiftKey)) {
      app.panning = { x: e.clientX, y: e.clientY, panX: app.panX, panY: app.panY };
      stage.setPointerCapture(e.pointerId);
      e.preventDefault();
      return;
    }
    if (e.button !== 0 || e.target !== canvas) return;
    app.dragging = true;
    stage.setPointerCapture(e.pointerId);
    queueMouse('d', e, true);
    e.preventDefault();
  });
  stage.addEventListener('pointermove', (e) => {
    app.overStage = true;
    if (app.panning) {
      app.panX = app.panning.panX + e.clientX - app.panning.x;
      app.panY = app.panning.panY + e.clientY - app.panning.y;
      applyView();
      return;
    }
    if (app.dragging) {
      const list = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
      for (const c of (list.length ? list : [e])) queueMouse('m', c, true);
    } else if (e.target === canvas) {
      queueMouse('m', e, false);
    }
  });
  const end = (e) => {
    if (app.panning) { app.panning = null; return; }
    if (!app.dragging) return;
    app.dragging = false;
    queueMouse('u', e, false);
  };
  stage.addEventListener('pointerup', end);
  stage.addEventListener('pointercancel', end);
  stage.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = stage.getBoundingClientRect();
    zoomStep(e.deltaY < 0 ? 1 : -1, e.clientX - r.left, e.clientY - r.top);
  }, { passive: false });
  document.addEventListener('keydown', keyOverPreview);
}

// ---- The filter window's buttons and the file dialogs they open ----

async function pressButton(id) {
  let done = false;
  const pressed = action('/api/command', { id }).finally(() => { done = true; });
  // Load and save open the plug-in's file dialog, which the page answers; the command
  // returns once it is answered.
  while (!done) {
    try {
      const dialog = await api('/api/dialog', { wait: 1 }, { method: 'GET' });
      if (dialog.open && !done && !app.dialogShowing) {
        app.dialogShowing = true;
        await answerDialog(dialog).finally(() => { app.dialogShowing = false; });
      }
    } catch (e) { status(e.message); break; }
  }
  await pressed;
}

function answerDialog(request) {
  return new Promise((resolve) => {
    const dialog = $('file-dialog');
    $('dialog-title').textContent = request.load ? '手動修正LOAD — open a hand-work file' : '手動修正SAVE — save the hand work';
    $('dialog-path').value = request.proposed;
    $('dialog-upload').value = '';
    $('dialog-upload-row').hidden = !request.load;
    $('dialog-error').textContent = '';
    const finish = () => {
      $('dialog-ok').onclick = $('dialog-cancel').onclick = null;
      dialog.close();
      resolve();
    };
    $('dialog-cancel').onclick = async (e) => {
      e.preventDefault();
      try { await api('/api/dialog', { ok: 0 }); } catch (err) { /* already closed */ }
      finish();
    };
    $('dialog-ok').onclick = async (e) => {
      e.preventDefault();
      const path = $('dialog-path').value;
      try {
        if (request.load) {
          const file = $('dialog-upload').files[0];
          if (file) await api('/api/dialog', { ok: 1, upload: 1, name: file.name }, { body: await file.arrayBuffer() });
          else await api('/api/dialog', { ok: 1, path });
        } else {
          const check = await api('/api/check', { path }, { method: 'GET' });
          if (!check.allowed) { $('dialog-error').textContent = check.reason; return; }
          if (check.exists && !confirm(`${check.path} exists. Replace it?`)) return;
          await api('/api/dialog', { ok: 1, path, overwrite: check.exists ? 1 : 0 });
        }
        finish();
      } catch (err) { $('dialog-error').textContent = err.message; }
    };
    dialog.showModal();
  });
}

// ---- Suggest: the advisor's settings for the footage ----

async function suggest() {
  // Values still on their way would land after the proposal and undo it.
  while (app.setBusy || app.setQueue.size > 0) await new Promise((r) => setTimeout(r, 20));
  app.suggesting = true;
  $('suggest').disabled = true;
  ++app.actions;
  try {
    status('measuring the footage…');
    const state = await api('/api/suggest', { frame: app.frame });
    status('');
    applyState(state);
    if (state.suggestion) showSuggestion(state.suggestion);
  } catch (e) { status(e.message); } finally {
    app.suggesting = false;
    $('suggest').disabled = !!(app.state && app.state.saving);
    --app.actions;
  }
}

// Each proposed setting with the measurement that led to it, as `mokurina suggest` prints.
function showSuggestion(s) {
  $('suggestion-title').textContent = `measured ${s.pairs} frame pairs; the settings are set:`;
  const list = $('suggestion-list');
  list.replaceChildren();
  for (const p of s.settings) {
    const term = document.createElement('dt');
    term.textContent = `${p.name}=${p.value}`;
    term.dataset.name = p.name;
    const reason = document.createElement('dd');
    reason.textContent = p.reason;
    list.append(term, reason);
  }
  $('suggestion').hidden = false;
}

// ---- Render ----

async function startRender() {
  const path = $('render-path').value;
  try {
    const check = await api('/api/check', { path }, { method: 'GET' });
    if (!check.allowed) { status(`${path}: ${check.reason}`); return; }
    if (check.exists && !confirm(`${check.path} exists. Replace it?`)) return;
    applyState(await api('/api/render', { path, overwrite: check.exists ? 1 : 0 }));
  } catch (e) { status(e.message); }
}

// ---- Start ----

async function start() {
  try {
    app.setup = await api('/api/setup', {}, { method: 'GET' });
  } catch (e) {
    status(`cannot reach mokurina serve: ${e.message}`);
    return;
  }
  buildControls();
  wirePreview();
  $('zoom-in').onclick = () => zoomStep(1);
  $('zoom-out').onclick = () => zoomStep(-1);
  $('zoom-1').onclick = zoomOne;
  $('zoom-fit').onclick = zoomFit;
  $('frame-slider').addEventListener('input', (e) => setFrame(e.target.value));
  $('frame-number').addEventListener('change', (e) => setFrame(e.target.value));
  $('copy-command').onclick = async () => {
    const text = $('command-line').value;
    try { await navigator.clipboard.writeText(text); } catch (e) { $('command-line').select(); document.execCommand('copy'); }
    notice('command line copied');
  };
  $('suggest').onclick = suggest;
  $('render').onclick = startRender;
  $('render-cancel').onclick = () => action('/api/render-cancel', {});
  $('quit').onclick = async () => {
    if (app.state && app.state.dirty && !confirm('The hand work is not saved. Quit anyway?')) return;
    await api('/api/quit', {});
    status('mokurina serve has stopped; close this page');
  };
  window.addEventListener('beforeunload', (e) => {
    if (app.state && app.state.dirty) { e.preventDefault(); e.returnValue = ''; }
  });
  zoomFit();
  if (app.zoom > 1) zoomOne();
  setFrame(0);
  await refreshState();
  // Changes the command makes on its own (render progress) arrive on this stream; its
  // connection also tells the command that the page is still open.
  let pending = null;
  const events = new EventSource(`/api/events?token=${token}`);
  events.onmessage = () => {
    if (pending) return;
    pending = setTimeout(() => { pending = null; refreshState(); }, 100);
  };
}

start();
