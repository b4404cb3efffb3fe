// The viewer's page: polls the server for the trace as it grows, and draws
// the step the time slider points at. Query parameters: colour=green marks
// green spots, and the timeline's (page.js).
'use strict';

const view = {
  scene: null,
  series: { t: [], x: [], y: [], heading: [], speedLeft: [], speedRight: [], battery: [] },
  stride: 1,  // the series holds every stride-th step of a long trace
  steps: 0,
  rewritten: 0,  // how often the trace was written anew
  status: null,
  index: 0,
  colour: 'red',
  state: null,
  stateBusy: false,
  frameBusy: false,
  frameShown: null,  // "index colour" of the frame on show
  playT: null,  // the replay's own time, between steps when it plays slowly
  movedAt: null,  // when the slider last moved, to count until its step is drawn
};

// The steps the series holds and their times, with the last step after
// them: between two, steps are taken as evenly spaced in time.
function knot(k) {
  const times = view.series.t;
  return k < times.length ? [k * view.stride, times[k]] : [steps() - 1, view.status.end];
}

// The index of the last step at or before time t.
function indexAt(t) {
  const times = view.series.t;
  let lo = 0;
  let hi = times.length - 1;
  if (hi < 0) return 0;
  if (t <= times[0]) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid] <= t) lo = mid; else hi = mid - 1;
  }
  const [i0, t0] = knot(lo);
  const [i1, t1] = knot(lo + 1);
  if (i1 <= i0 || t >= t1) return Math.max(i0, i1);
  return i0 + Math.floor((i1 - i0) * (t - t0) / (t1 - t0));
}

// The time of step i, as indexAt takes it.
function timeAt(i) {
  if (view.state && view.state.index === i) return view.state.t;
  const k = Math.min(Math.floor(i / view.stride), view.series.t.length - 1);
  const [i0, t0] = knot(k);
  const [i1, t1] = knot(k + 1);
  return i1 <= i0 ? t0 : t0 + (t1 - t0) * (i - i0) / (i1 - i0);
}

function steps() { return view.steps; }

function clearSeries() {
  for (const key of Object.keys(view.series)) view.series[key] = [];
}

// The page's count of steps after every tick, whatever failed in it.
async function refresh() {
  try {
    await refreshFromServer();
  } finally {
    document.body.dataset.steps = steps();
  }
}

async function refreshFromServer() {
  const status = await getJson('/api/status');
  view.status = status;
  if ((status.rewritten || 0) !== view.rewritten) {
    // Another run wrote the file: all of it is new.
    view.rewritten = status.rewritten;
    view.scene = null;
    view.state = null;
    view.frameShown = null;
    view.steps = 0;
    clearSeries();
  }
  if (status.error) message(status.error, true);
  else if (!status.ready) message('waiting for the trace to begin');
  else if (status.partial) message('waiting for the rest of a line');
  else message(status.notice || '');
  if (status.ready && !view.scene) {
    view.scene = await getJson('/api/world');
    // The arena to its own shape, no taller than it is wide.
    const [minX, minY, maxX, maxY] = view.scene.bounds;
    const arena = $('arena');
    arena.height = Math.round(arena.width * Math.min(1, (maxY - minY) / Math.max(maxX - minX, 1e-3)));
    $('title').textContent = 'tuvra-view: ' + (view.scene.name || status.trace);
    document.body.dataset.walls = view.scene.walls.length;
    document.body.dataset.boxes = view.scene.boxes.length;
    document.body.dataset.balls = view.scene.balls.length;
    document.body.dataset.lights = view.scene.lights.length;
  }
  if (status.steps > steps()) {
    let more = await getJson('/api/series?from=' + view.series.t.length * view.stride);
    if (more.stride !== view.stride) {
      // The trace grew long: the server keeps fewer of its steps.
      clearSeries();
      view.stride = more.stride;
      more = await getJson('/api/series?from=0');
    }
    for (const key of Object.keys(view.series)) {
      const column = more[key];
      for (let i = 0; i < column.length; ++i) view.series[key].push(column[i]);
    }
    view.steps = status.steps;
  }
  const summary = [status.clock, status.clock === 'deterministic' ? 'seed ' + status.seed : '',
    steps() + ' steps'].filter(Boolean).join(', ');
  $('summary').textContent = summary;
}

// On by seconds of replay, between steps when it plays slowly.
function play(seconds) {
  const n = steps();
  if (view.playT === null) view.playT = timeAt(Math.min(view.index, n - 1));
  view.playT += seconds;
  view.index = indexAt(view.playT);
  // A live run goes on growing: play on into it.
  return !(view.index >= n - 1 && view.status && !view.status.partial &&
    view.playT > view.status.end + 1);
}

async function loadState() {
  if (steps() === 0) return;
  const wanted = view.index;
  if (view.state && view.state.index === wanted) return;
  await unlessBusy(view, 'stateBusy', async () => {
    const state = await getJson('/api/state?i=' + wanted);
    state.index = wanted;
    view.state = state;
    showState();
  });
}

// The latest frame the program grabbed, drawn again from its step; before
// the first one, or in a run that grabs none, what the camera sees now.
async function loadFrame() {
  const s = view.state;
  if (!s) return;
  const grabbed = s.frameIndex >= 0;
  const index = grabbed ? s.frameIndex : s.index;
  const key = index + ' ' + view.colour;
  if (key === view.frameShown) return;
  await unlessBusy(view, 'frameBusy', async () => {
    const img = $('camera');
    const headers = await showFrame(img, '/api/frame.png?i=' + index + '&colour=' + view.colour);
    const spot = headers.get('X-Spot');
    const hash = headers.get('X-Frame-Hash');
    const state = index === s.index ? s : await getJson('/api/state?i=' + index);
    img.dataset.frameIndex = index;
    img.dataset.grabbed = String(grabbed);
    img.dataset.spot = spot;
    img.dataset.hash = hash;
    img.dataset.same = String(hash === state.frame);
    const found = spot === 'none' ? 'no ' + view.colour + ' spot' :
      view.colour + ' spot at (' + spot + ')';
    $('camera-caption').textContent = grabbed ?
      'frame of step ' + index + ': ' + found + (hash === state.frame ? ', as the run saw it' : '') :
      'the view now, no frame grabbed: ' + found;
    view.frameShown = key;
  });
}

function showState() {
  const s = view.state;
  const pose = $('pose');
  pose.dataset.index = s.index;
  pose.dataset.t = s.t;
  pose.dataset.x = s.x;
  pose.dataset.y = s.y;
  pose.dataset.heading = s.heading;
  pose.value = 'x ' + s.x + ' y ' + s.y + ' heading ' + s.heading;
  $('r-t').textContent = fixed(s.t, 2) + ' s';
  $('r-pose').textContent = fixed(s.x, 3) + ', ' + fixed(s.y, 3) + ' m, ' +
    fixed(s.heading * 180 / Math.PI, 1) + '\u00b0';
  $('r-speed').textContent = s.speed.join(', ');
  $('r-measured').textContent = s.measured ? s.measured.join(', ') : '';
  $('r-position').textContent = s.position.join(', ');
  $('r-head').textContent = 'pan ' + fixed(s.pan, 1) + '\u00b0 tilt ' + fixed(s.tilt, 1) + '\u00b0';
  $('r-battery').textContent = s.battery;
  $('r-contact').textContent = s.contact ? 'yes' : 'no';
  $('r-frame').textContent = s.frame || '';
}

// The share of the sensors' raw range that a reading covers.
function rawShare(value) {
  const p = view.scene.proximity;
  return Math.max(0, Math.min(1, (value - p.rawLow) / (p.rawHigh - p.rawLow)));
}

// Blue for nothing seen, through yellow, to red for the strongest reading.
function rayColour(value) {
  const f = rawShare(value);
  const hue = 220 - 220 * f;
  return 'hsl(' + hue + ', 90%, 45%)';
}

function drawArena() {
  const canvas = $('arena');
  const g = canvas.getContext('2d');
  const scene = view.scene;
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (!scene) return;
  const [minX, minY, maxX, maxY] = scene.bounds;
  const margin = 10;
  const scale = Math.min((canvas.width - 2 * margin) / Math.max(maxX - minX, 1e-3),
    (canvas.height - 2 * margin) / Math.max(maxY - minY, 1e-3));
  // Metres to pixels, y up.
  g.save();
  g.translate(margin - minX * scale, canvas.height - margin + minY * scale);
  g.scale(scale, -scale);
  const px = 1 / scale;

  g.fillStyle = scene.floor;
  g.fillRect(minX, minY, maxX - minX, maxY - minY);

  const s = view.state;
  const movables = s ? s.movables : [];
  let m = 0;
  for (const ball of scene.balls) {
    const p = movables[m++] || [ball.centre[0], ball.centre[1], 0];
    g.beginPath();
    g.arc(p[0], p[1], ball.radius, 0, 2 * Math.PI);
    g.fillStyle = ball.colour;
    g.fill();
    g.lineWidth = px;
    g.strokeStyle = '#000';
    g.stroke();
  }
  for (const box of scene.boxes) {
    let p = [box.centre[0], box.centre[1], box.angle];
    if (box.movable && movables[m]) p = movables[m++];
    g.save();
    g.translate(p[0], p[1]);
    g.rotate(p[2]);
    g.fillStyle = box.colour;
    g.fillRect(-box.width / 2, -box.depth / 2, box.width, box.depth);
    g.lineWidth = px;
    g.strokeStyle = '#000';
    g.strokeRect(-box.width / 2, -box.depth / 2, box.width, box.depth);
    g.restore();
  }
  g.lineCap = 'round';
  for (const wall of scene.walls) {
    g.beginPath();
    g.moveTo(wall.a[0], wall.a[1]);
    g.lineTo(wall.b[0], wall.b[1]);
    g.lineWidth = Math.max(wall.thickness, 3 * px);
    g.strokeStyle = wall.colour;
    g.stroke();
  }
  for (const light of scene.lights) {
    g.beginPath();
    g.arc(light.position[0], light.position[1], 6 * px, 0, 2 * Math.PI);
    g.fillStyle = '#ffd21f';
    g.fill();
    g.lineWidth = px;
    g.strokeStyle = '#a07800';
    g.stroke();
  }

  // The path so far.
  const n = Math.min(Math.floor(view.index / view.stride) + 1, view.series.t.length);
  const toState = view.stride > 1 && s && s.index === view.index;
  const count = n + (toState ? 1 : 0);
  if (count > 1) {
    // In pieces on a layer of its own, laid on at once: as one stroke, a
    // path that crosses itself thousands of times takes seconds to draw,
    // and the layer keeps where it crosses from darkening.
    if (!view.pathLayer) view.pathLayer = document.createElement('canvas');
    const layer = view.pathLayer;
    layer.width = canvas.width;
    layer.height = canvas.height;
    const p = layer.getContext('2d');
    p.setTransform(g.getTransform());
    p.lineCap = 'round';
    p.lineWidth = 2 * px;
    p.strokeStyle = 'rgb(31, 111, 209)';
    const x = (i) => (i < n ? view.series.x[i] : s.x);
    const y = (i) => (i < n ? view.series.y[i] : s.y);
    const kPiece = 256;
    for (let from = 0; from < count - 1; from += kPiece) {
      p.beginPath();
      p.moveTo(x(from), y(from));
      for (let i = from + 1; i <= Math.min(from + kPiece, count - 1); ++i) p.lineTo(x(i), y(i));
      p.stroke();
    }
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalAlpha = 0.7;
    g.drawImage(layer, 0, 0);
    g.restore();
  }

  if (s) drawRobot(g, scene.robot, s, px);
  g.restore();
}

function drawRobot(g, robot, s, px) {
  g.save();
  g.translate(s.x, s.y);
  g.rotate(s.heading);
  robot.proximity.forEach(([x, y, angle], i) => {
    g.beginPath();
    g.moveTo(x, y);
    const r = view.scene.proximity.range;
    g.lineTo(x + r * Math.cos(angle), y + r * Math.sin(angle));
    g.lineWidth = 3 * px;
    g.strokeStyle = rayColour(s.proximity[i]);
    g.stroke();
  });
  g.beginPath();
  g.arc(0, 0, robot.radius, 0, 2 * Math.PI);
  g.fillStyle = s.contact ? 'rgba(220, 40, 40, 0.85)' : 'rgba(240, 240, 240, 0.9)';
  g.fill();
  g.lineWidth = 2 * px;
  g.strokeStyle = '#222';
  g.stroke();
  // The heading, and the camera's direction.
  g.beginPath();
  g.moveTo(0, 0);
  g.lineTo(robot.radius, 0);
  g.lineWidth = 3 * px;
  g.stroke();
  const pan = (s.pan - 90) * Math.PI / 180;
  g.beginPath();
  g.moveTo(robot.camera[0], robot.camera[1]);
  g.lineTo(robot.camera[0] + robot.radius * 0.8 * Math.cos(pan),
    robot.camera[1] + robot.radius * 0.8 * Math.sin(pan));
  g.strokeStyle = '#1fa34a';
  g.stroke();
  g.restore();
}

function drawProximity() {
  const canvas = $('proximity');
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  const s = view.state;
  if (!s) return;
  const w = canvas.width / s.proximity.length;
  s.proximity.forEach((v, i) => {
    const h = Math.max(1, (canvas.height - 14) * rawShare(v));
    g.fillStyle = rayColour(v);
    g.fillRect(i * w + 2, canvas.height - 12 - h, w - 4, h);
    g.fillStyle = '#555';
    g.font = '9px sans-serif';
    g.textAlign = 'center';
    g.fillText(String(i), i * w + w / 2, canvas.height - 2);
  });
}

// Plots columns over time, decimated to the canvas's width, with the current
// time marked.
function drawPlot(id, columns, colours) {
  const canvas = $(id);
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  const t = view.series.t;
  const n = t.length;
  if (n === 0) return;
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of columns) for (let i = 0; i < n; ++i) { lo = Math.min(lo, c[i]); hi = Math.max(hi, c[i]); }
  const scale = plotScale(canvas, lo, hi);
  const Y = scale.y;
  const t0 = t[0];
  const span = Math.max(Math.max(t[n - 1], view.status.end ?? t[n - 1]) - t0, 1e-9);
  const X = (ti) => (ti - t0) / span * (canvas.width - 1);
  const stride = Math.max(1, Math.floor(n / (2 * canvas.width)));
  columns.forEach((c, k) => {
    g.beginPath();
    g.moveTo(X(t[0]), Y(c[0]));
    for (let i = stride; i < n; i += stride) g.lineTo(X(t[i]), Y(c[i]));
    g.lineTo(X(t[n - 1]), Y(c[n - 1]));
    g.strokeStyle = colours[k];
    g.lineWidth = 1.5;
    g.stroke();
  });
  if (scale.lo < 0 && scale.hi > 0) {
    g.strokeStyle = '#ccc';
    g.beginPath();
    g.moveTo(0, Y(0));
    g.lineTo(canvas.width, Y(0));
    g.stroke();
  }
  drawCursor(g, canvas, X(timeAt(view.index)), String(scale.hi), String(scale.lo));
}

function draw() {
  const s = view.state;
  if (view.movedAt !== null && s && s.index === view.index && !view.frameBusy) {
    document.body.dataset.seekMs = Math.round(performance.now() - view.movedAt);
    view.movedAt = null;
  }
  drawArena();
  drawProximity();
  drawPlot('speeds', [view.series.speedLeft, view.series.speedRight], ['#1f6fd1', '#d1521f']);
  drawPlot('battery', [view.series.battery], ['#2a9d3a']);
}

const timeline = new Timeline({
  refresh,
  async load() {
    await loadState();
    await loadFrame();
  },
  draw,
  ready: () => Boolean(view.state && view.scene && view.frameShown),
  empty: () => steps() === 0,
  seek(t) { view.index = indexAt(t); },
  play,
  follow() { view.index = steps() - 1; },
  hold() { view.index = Math.max(0, Math.min(view.index, steps() - 1)); },
  atEnd: () => view.index >= steps() - 1,
  toStart() { view.index = 0; },
  step(by) {
    view.index = Math.max(0, Math.min(view.index + by, steps() - 1));
    view.playT = null;
  },
  slide(value) {
    view.movedAt = performance.now();
    view.index = value;
    view.playT = null;
  },
  slider() {
    const n = steps();
    return { max: Math.max(0, n - 1), value: view.index,
      time: n > 0 ? fixed(timeAt(Math.min(view.index, n - 1)), 2) + ' s' : null };
  },
  playing() { view.playT = null; },
});

const params = new URLSearchParams(location.search);
if (params.get('colour') === 'green') view.colour = 'green';
$('colour').value = view.colour;
$('colour').addEventListener('change', (e) => { view.colour = e.target.value; timeline.kick(); });
timeline.start();
