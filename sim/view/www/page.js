// What the viewer's pages share: element look-up, JSON from the server, the
// header's message, a frame shown from the server's reply, the timeline's
// keys, a plot's cursor and scale.
'use strict';

const $ = (id) => document.getElementById(id);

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

// Space plays or pauses, the arrows step; a focused button or list takes its
// own keys.
function bindTimelineKeys(step) {
  document.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'SELECT' || e.target.tagName === 'BUTTON') return;
    if (e.key === ' ') { e.preventDefault(); $('play').click(); }
    if (e.key === 'ArrowLeft') step(-1);
    if (e.key === 'ArrowRight') step(1);
  });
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

// Shows the picture a response holds in img, and frees the one it showed.
async function showImage(img, response) {
  const url = URL.createObjectURL(await response.blob());
  await new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = reject;
    const old = img.src;
    img.src = url;
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  });
}
