// What the viewer's pages share: element look-up, JSON from the server, the
// header's message, a frame shown from the server's reply, a plot's scale
// and cursor, and the timeline (play, pause, step, follow, the slider, the
// keys, the tick that polls the server).
'use strict';

const kTickMs = 100;  // at most ten updates a second

const $ = (id) => document.getElementById(id);

const fixed = (v, d) => Number(v).toFixed(d);

async function getJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(path + ': ' + response.status);
  return response.json();
}

function message(text, isError) {
  const m = $('message');
  m.textContent = text;
  m.className = isError ? 'error' : '';
}

function showError(e) {
  message(String(e.message || e), true);
}

// Runs load unless the one before it, flagged in owner[flag], runs still: a
// tick and a control may ask at once, and the later would show no more.
async function unlessBusy(owner, flag, load) {
  if (owner[flag]) return;
  owner[flag] = true;
  try {
    await load();
  } finally {
    owner[flag] = false;
  }
}

// Shows the picture the server gives for path in img, and frees the one it
// showed; the reply's headers, which say what the picture holds.
async function showFrame(img, path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error('frame: ' + response.status);
  const url = URL.createObjectURL(await response.blob());
  await new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = reject;
    const old = img.src;
    img.src = url;
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  });
  return response.headers;
}

// A plot's vertical scale from its least and greatest values, widened when
// they are one value: the scale's bounds and y of a value.
function plotScale(canvas, lo, hi) {
  if (hi - lo < 1e-9) { hi += 1; lo -= 1; }
  return { lo, hi, y: (v) => canvas.height - 4 - (v - lo) / (hi - lo) * (canvas.height - 8) };
}

// A plot's cursor at x, and the top and bottom of its scale.
function drawCursor(g, canvas, x, top, bottom) {
  g.strokeStyle = '#000';
  g.beginPath();
  g.moveTo(x, 0);
  g.lineTo(x, canvas.height);
  g.stroke();
  g.fillStyle = '#666';
  g.font = '9px sans-serif';
  g.fillText(top, 2, 10);
  g.fillText(bottom, 2, canvas.height - 2);
}

// The timeline of a page: where it stands is the page's own (a step of the
// trace, a time shared by recordings), and the page moves it through these:
//   refresh()      async: takes what the server has now
//   load()         async: the state and frame at the position shown
//   draw()         draws them
//   ready()        whether the first view is shown whole
//   empty()        nothing to show yet (optional): the position waits
//   seek(t)        to time t, in seconds
//   play(seconds)  on by seconds of replay; false once the replay is over
//   follow()       to the end, where a growing run or recording is written
//   hold()         back within what there is
//   atEnd(), toStart()
//   step(by)       async: to the next (1) or the one before (-1)
//   slide(value)   to the slider's value
//   slider()       { max, value, time }: the slider's range and place, the
//                  time shown (null: none yet)
//   playing(on)    the replay starts or stops (optional)
// Query parameters: t (seconds) starts there, speed sets the replay speed,
// play=1 plays at once.
class Timeline {
  constructor(page) {
    this.page = page;
    this.started = performance.now();
    this.lastTick = performance.now();
    this.playing = false;
    this.speed = 1;
    this.follow = true;
    this.startAt = null;
    this.loaded = false;
    this.stepping = Promise.resolve();  // steps in turn, each from where the one before ended
  }

  setPlaying(on) {
    this.playing = on;
    if (this.page.playing) this.page.playing(on);
    $('play').textContent = on ? 'Pause' : 'Play';
  }

  setFollow(on) {
    this.follow = on;
    $('follow').checked = on;
  }

  advance(now) {
    const elapsed = (now - this.lastTick) / 1000;
    this.lastTick = now;
    if (this.page.empty && this.page.empty()) return;
    if (this.startAt !== null) {
      this.page.seek(this.startAt);
      this.startAt = null;
      this.setFollow(false);
    } else if (this.playing) {
      if (!this.page.play(elapsed * this.speed)) this.setPlaying(false);
    } else if (this.follow) {
      this.page.follow();
    }
    this.page.hold();
  }

  draw() {
    const at = this.page.slider();
    const slider = $('slider');
    slider.max = at.max;
    if (document.activeElement !== slider) slider.value = at.value;
    if (at.time !== null) $('time').textContent = at.time;
    this.page.draw();
  }

  async show() {
    await this.page.load();
    this.draw();
  }

  // Draws at once after a control moved, without waiting for the next tick.
  async kick() {
    try {
      await this.show();
    } catch (e) {
      showError(e);
    }
  }

  async tick() {
    const now = performance.now();
    try {
      await this.page.refresh();
      this.advance(now);
      await this.show();
      if (!this.loaded && this.page.ready()) {
        this.loaded = true;
        document.body.dataset.loadMs = Math.round(performance.now() - this.started);
        document.body.dataset.ready = '1';
      }
    } catch (e) {
      showError(e);
    }
    setTimeout(() => this.tick(), Math.max(0, kTickMs - (performance.now() - now)));
  }

  // Steps asked quickly one after another go on from each other.
  step(by) {
    this.setPlaying(false);
    this.setFollow(false);
    this.stepping = this.stepping.then(() => this.page.step(by)).then(() => this.kick())
      .catch(showError);
  }

  start() {
    const params = new URLSearchParams(location.search);
    if (params.has('t')) this.startAt = Number(params.get('t'));
    if (params.has('speed')) this.speed = Number(params.get('speed')) || 1;
    $('speed').value = String(this.speed);
    $('play').addEventListener('click', () => {
      if (!this.playing && this.page.atEnd()) this.page.toStart();
      this.setFollow(false);
      this.setPlaying(!this.playing);
    });
    $('back').addEventListener('click', () => this.step(-1));
    $('forward').addEventListener('click', () => this.step(1));
    $('speed').addEventListener('change', (e) => { this.speed = Number(e.target.value); });
    $('follow').addEventListener('change', (e) => {
      this.follow = e.target.checked;
      if (this.follow) this.setPlaying(false);
    });
    $('slider').addEventListener('input', (e) => {
      this.setFollow(false);
      this.page.slide(Number(e.target.value));
      this.kick();
    });
    // Space plays or pauses, the arrows step; a focused button or list takes
    // its own keys.
    document.addEventListener('keydown', (e) => {
      if (e.target.tagName === 'SELECT' || e.target.tagName === 'BUTTON') return;
      if (e.key === ' ') { e.preventDefault(); $('play').click(); }
      if (e.key === 'ArrowLeft') this.step(-1);
      if (e.key === 'ArrowRight') this.step(1);
    });
    if (params.get('play') === '1') { this.setFollow(false); this.setPlaying(true); }
    this.tick();
  }
}
