// The viewer's page for recordings: polls the server for each recording as
// it grows, and draws every recording at one time of a shared timeline,
// from each one's start (side by side) or one after the other. The server
// keeps the calls: the page asks for the state at the time shown, and for
// the series its plots show, thinned to their width. Query parameters:
// after=1 puts them one after the other, and the timeline's (page.js).
'use strict';

const kGapS = 1;      // between recordings one after the other
const kColours = ['#1f6fd1', '#d1521f', '#2a9d3a', '#8e44ad'];
const kPlotted = ['commanded', 'measured', 'position', 'proximity', 'ambient', 'longRange',
  'charge', 'management', 'motorErrors', 'head'];
const kPathPoints = 4096;  // the most the server gives

const view = {
  recordings: [],  // one an entry: status, times, series, state, elements
  time: 0,          // on the shared timeline, seconds
  after: false,
};

function newRecording(k) {
  const section = $('recording').content.firstElementChild.cloneNode(true);
  section.dataset.r = k;
  $('recordings').appendChild(section);
  const series = { path: { t: [], v: [] } };
  for (const q of kPlotted) series[q] = { t: [], v: [] };
  return { k, section, status: null, series, seriesAsked: null, state: null,
    stateAsked: null, frameShown: null, stateBusy: false, frameBusy: false };
}

// Where recording k begins on the shared timeline.
function offset(k) {
  if (!view.after) return 0;
  let at = 0;
  for (let j = 0; j < k; ++j) at += (view.recordings[j].status.end ?? 0) + kGapS;
  return at;
}

function endOfAll() {
  let end = 0;
  view.recordings.forEach((r, k) => { end = Math.max(end, offset(k) + (r.status.end ?? 0)); });
  return end;
}

// The state of r's last call at or before time t on the shared timeline:
// index -1 before its first.
function stateAt(r, t) {
  return getJson('/api/recording/state?r=' + r.k + '&t=' + (t - offset(r.k)));
}

// What the plots show of r: the part of the shared timeline it covers,
// each pixel of their width a span whose first, least, greatest and last
// values come; its path as finely as the server gives it.
async function loadSeries(r) {
  const end = r.status.end ?? 0;
  const span = Math.max(endOfAll(), 1e-3);
  const base = offset(r.k);
  const from = Math.max(0, -base);
  const to = Math.max(from, Math.min(end, span - base));
  const width = r.section.querySelector('canvas.plot').width;
  const points = 4 * Math.max(1, Math.ceil(width * (to - from) / span));
  const asked = [r.status.steps, from, to, points].join(' ');
  if (r.seriesAsked === asked) return;
  const range = '/api/recording/series?r=' + r.k + '&from=' + from + '&to=' + to;
  const plots = await getJson(range + '&points=' + points + '&quantities=' + kPlotted.join(','));
  const path = await getJson(range + '&points=' + kPathPoints + '&quantities=path');
  plots.path = path.path;
  r.series = plots;
  r.seriesAsked = asked;
}

async function refresh() {
  const all = await getJson('/api/recordings');
  while (view.recordings.length < all.length) view.recordings.push(newRecording(view.recordings.length));
  const messages = [];
  for (let k = 0; k < all.length; ++k) {
    const r = view.recordings[k];
    const status = all[k];
    r.status = status;
    if (status.error) messages.push(status.error);
    else if (!status.ready) messages.push(status.name + ': waiting for the recording to begin');
    r.section.querySelector('.name').textContent = status.name;
    const info = status.ready ? [status.library, status.machine && 'on the ' + status.machine,
      status.started && 'started ' + status.started, status.board,
      status.steps + ' calls', status.complete ? 'complete' : 'not ended (still written, or cut)']
      .filter(Boolean).join(', ') : '';
    const problems = (status.problems || []).join('; ');
    r.section.querySelector('.info').textContent = info + (problems ? '. ' + problems : '');
    r.section.dataset.steps = status.steps;
    r.section.dataset.complete = String(!!status.complete);
  }
  message(messages.join('; '), messages.some((m) => !m.includes('waiting')));
  $('after-label').hidden = all.length < 2;
  for (const r of view.recordings) if (r.status.steps > 0) await loadSeries(r);
  const calls = view.recordings.reduce((n, r) => n + r.status.steps, 0);
  $('summary').textContent = all.length + (all.length === 1 ? ' recording, ' : ' recordings, ') +
    calls + ' calls';
}

// On by seconds of replay; the end of them all ends it, unless one grows still.
function play(seconds) {
  const end = endOfAll();
  view.time += seconds;
  const live = view.recordings.some((r) => !r.status.complete);
  if (view.time > end && !live) {
    view.time = end;
    return false;
  }
  return true;
}

// The state at the time shown, asked again when the time or the recording changed.
async function loadState(r) {
  if (!r.status.ready) return;
  const asked = r.status.steps + ' ' + view.time + ' ' + offset(r.k);
  if (r.stateAsked === asked) return;
  await unlessBusy(r, 'stateBusy', async () => {
    const s = await stateAt(r, view.time);
    r.state = s.index < 0 ? null : s;
    r.stateAsked = asked;
  });
}

// The latest frame with pixels at or before the call shown, both colours' spots marked.
async function loadFrame(r) {
  const s = r.state;
  if (!s || s.frame < 0 || r.frameShown === s.frame) return;
  await unlessBusy(r, 'frameBusy', async () => {
    const img = r.section.querySelector('.camera');
    const headers = await showFrame(img, '/api/recording/frame.png?r=' + r.k + '&m=' + s.frame);
    const red = headers.get('X-Red-Spot');
    const green = headers.get('X-Green-Spot');
    img.dataset.message = s.frame;
    img.dataset.red = red;
    img.dataset.green = green;
    const spot = (name, at) => (at === 'none' ? 'no ' + name + ' spot' : name + ' spot at (' + at + ')');
    r.section.querySelector('.camera-caption').textContent =
      'frame of message ' + s.frame + ': ' + spot('red', red) + ', ' + spot('green', green);
    r.frameShown = s.frame;
  });
}
const list = (v) => (v === null || v === undefined ? '' : v.map((x) => (x === null ? '-' : x)).join(', '));

function showState(r) {
  const s = r.state;
  const section = r.section;
  section.dataset.index = s ? s.index : -1;
  section.querySelector('.call').textContent = s ? fixed(s.t, 3) + ' s  ' + s.call : '';
  const rows = s ? [
    ['commanded', list(s.commanded)], ['measured', list(s.measured)],
    ['positions', list(s.position)],
    ['pose', fixed(s.x, 3) + ', ' + fixed(s.y, 3) + ' m, ' + fixed(s.heading * 180 / Math.PI, 1) + '\u00b0'],
    ['proximity', list(s.proximity)], ['ambient', list(s.ambient)],
    ['long range', list(s.longRange)], ['charge', s.charge ?? ''],
    ['management', list(s.management)], ['motor errors', list(s.motorErrors)],
    ['head', s.head.map((v) => (v === null ? '-' : fixed(v, 1) + '\u00b0')).join(', ')],
  ] : [];
  const table = section.querySelector('.readout');
  table.textContent = '';
  for (const [name, value] of rows) {
    const tr = table.insertRow();
    const th = document.createElement('th');
    th.textContent = name;
    tr.appendChild(th);
    tr.insertCell().textContent = value;
  }
}

// The columns each plot draws from a quantity's values.
const kPlots = {
  speeds: [['commanded', (v) => v[0]], ['commanded', (v) => v[1]],
    ['measured', (v) => v[0]], ['measured', (v) => v[1]]],
  positions: [['position', (v) => v[0]], ['position', (v) => v[1]]],
  proximity: Array.from({ length: 16 }, (_, i) => ['proximity', (v) => v[i]]),
  ambient: Array.from({ length: 16 }, (_, i) => ['ambient', (v) => v[i]]),
  longRange: Array.from({ length: 4 }, (_, i) => ['longRange', (v) => v[i]]),
  battery: [['charge', (v) => v], ['management', (v) => v[0]]],
  currents: [['management', (v) => v[1]], ['management', (v) => v[3]], ['management', (v) => v[4]]],
  motorErrors: [['motorErrors', (v) => v[0]], ['motorErrors', (v) => v[1]]],
  head: [['head', (v) => v[0]], ['head', (v) => v[1]]],
};

function colourOf(i, n) {
  return n <= kColours.length ? kColours[i] : 'hsl(' + Math.round(360 * i / n) + ', 70%, 45%)';
}

// A plot over the whole shared timeline, the current time marked; each
// column as steps, a value holding until the next reading. The series is
// thinned to the plot's width already: every point is drawn.
function drawPlot(r, canvas) {
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  const columns = kPlots[canvas.dataset.plot];
  const span = Math.max(endOfAll(), 1e-3);
  const base = offset(r.k);
  const X = (t) => (base + t) / span * (canvas.width - 1);
  let lo = Infinity;
  let hi = -Infinity;
  let points = 0;
  const values = columns.map(([q, pick]) => {
    const s = r.series[q];
    const out = [];
    for (let i = 0; i < s.t.length; ++i) {
      const v = pick(s.v[i]);
      if (v === null || v === undefined) continue;
      out.push([s.t[i], v]);
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
    points += out.length;
    return out;
  });
  canvas.dataset.points = points;
  if (points === 0) return;
  canvas.dataset.low = lo;
  canvas.dataset.high = hi;
  const scale = plotScale(canvas, lo, hi);
  const Y = scale.y;
  values.forEach((column, k) => {
    if (column.length === 0) return;
    g.beginPath();
    g.moveTo(X(column[0][0]), Y(column[0][1]));
    for (let i = 1; i < column.length; ++i) {
      g.lineTo(X(column[i][0]), Y(column[i - 1][1]));
      g.lineTo(X(column[i][0]), Y(column[i][1]));
    }
    g.lineTo(X(r.status.end ?? column[column.length - 1][0]), Y(column[column.length - 1][1]));
    g.strokeStyle = colourOf(k, values.length);
    g.lineWidth = 1.25;
    g.stroke();
  });
  drawCursor(g, canvas, view.time / span * (canvas.width - 1),
             String(Math.round(scale.hi * 10) / 10), String(Math.round(scale.lo * 10) / 10));
}

// The dead-reckoned path up to the call shown, the robot's pose at its end
// (the state's own: the path's points may be thinned).
function drawPath(r) {
  const canvas = r.section.querySelector('.path');
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  const p = r.series.path;
  canvas.dataset.points = p.v.length;
  if (p.v.length === 0) return;
  let [minX, minY, maxX, maxY] = [-0.3, -0.3, 0.3, 0.3];
  for (const [x, y] of p.v) {
    minX = Math.min(minX, x); maxX = Math.max(maxX, x);
    minY = Math.min(minY, y); maxY = Math.max(maxY, y);
  }
  const margin = 10;
  const scale = Math.min((canvas.width - 2 * margin) / (maxX - minX), (canvas.height - 2 * margin) / (maxY - minY));
  const X = (x) => margin + (x - minX) * scale;
  const Y = (y) => canvas.height - margin - (y - minY) * scale;
  const now = (r.state ? r.state.t : -1);
  g.beginPath();
  g.moveTo(X(0), Y(0));
  let last = [0, 0, 0];
  for (let i = 0; i < p.v.length && p.t[i] <= now + 1e-9; ++i) {
    last = p.v[i];
    g.lineTo(X(last[0]), Y(last[1]));
  }
  if (r.state) {
    last = [r.state.x, r.state.y, r.state.heading];
    g.lineTo(X(last[0]), Y(last[1]));
  }
  g.strokeStyle = 'rgb(31, 111, 209)';
  g.lineWidth = 2;
  g.stroke();
  const [x, y, heading] = last;
  g.beginPath();
  g.arc(X(x), Y(y), 0.15 * scale, 0, 2 * Math.PI);
  g.moveTo(X(x), Y(y));
  g.lineTo(X(x + 0.15 * Math.cos(heading)), Y(y + 0.15 * Math.sin(heading)));
  g.strokeStyle = '#222';
  g.lineWidth = 1.5;
  g.stroke();
}

function draw() {
  for (const r of view.recordings) {
    if (!r.status || !r.status.ready) continue;
    showState(r);
    drawPath(r);
    for (const canvas of r.section.querySelectorAll('canvas.plot')) drawPlot(r, canvas);
  }
  document.body.dataset.time = view.time;
}

// To the next call (or the one before) of any recording.
async function step(by) {
  const callTime = async (r, i) => (await getJson('/api/recording/state?r=' + r.k + '&i=' + i)).t;
  let next = by > 0 ? Infinity : -Infinity;
  for (const r of view.recordings) {
    if (!r.status || !r.status.ready) continue;
    const base = offset(r.k);
    const at = await stateAt(r, view.time);
    if (by > 0 && at.index + 1 < r.status.steps) {
      next = Math.min(next, base + await callTime(r, at.index + 1));
    }
    if (by < 0 && at.index >= 0) {
      // The call before the one at this time.
      const before = at.t + base < view.time - 1e-9 ? at.index : at.index - 1;
      if (before >= 0) {
        next = Math.max(next, base + (before === at.index ? at.t : await callTime(r, before)));
      }
    }
  }
  if (Number.isFinite(next)) view.time = next;
}

const timeline = new Timeline({
  refresh,
  async load() {
    for (const r of view.recordings) {
      await loadState(r);
      await loadFrame(r);
    }
  },
  draw,
  ready: () => view.recordings.length > 0 && view.recordings.every((r) => r.status.ready &&
    r.state && (r.state.frame < 0 || r.frameShown === r.state.frame)),
  seek(t) { view.time = t; },
  play,
  follow() { view.time = endOfAll(); },
  hold() { view.time = Math.max(0, Math.min(view.time, endOfAll())); },
  atEnd: () => view.time >= endOfAll(),
  toStart() { view.time = 0; },
  step,
  slide(value) { view.time = value / 1000; },
  slider: () => ({ max: Math.round(endOfAll() * 1000), value: Math.round(view.time * 1000),
    time: fixed(view.time, 3) + ' s' }),
});

view.after = new URLSearchParams(location.search).get('after') === '1';
$('after').checked = view.after;
$('after').addEventListener('change', (e) => { view.after = e.target.checked; timeline.kick(); });
timeline.start();
