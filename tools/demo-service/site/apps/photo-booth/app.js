'use strict';
// Asks for the camera, shows it, and keeps snapshots in the page's own storage.
const KEY = 'photos:v1';
const video = document.getElementById('preview');
const canvas = document.getElementById('shot');
const status = document.getElementById('status');
const snap = document.getElementById('snap');

function photos() {
  try {
    const v = JSON.parse(localStorage.getItem(KEY) || '[]');
    return Array.isArray(v) ? v : [];
  } catch (e) {
    return [];
  }
}
function render() {
  const list = document.getElementById('photos');
  list.replaceChildren();
  for (const src of photos()) {
    const li = document.createElement('li');
    const img = document.createElement('img');
    img.src = src;
    img.width = 120;
    img.alt = 'A picture taken here';
    li.append(img);
    list.append(li);
  }
}
document.getElementById('start').addEventListener('click', async () => {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    status.textContent = 'This page cannot use a camera here.';
    return;
  }
  try {
    video.srcObject = await navigator.mediaDevices.getUserMedia({ video: true, audio: false });
    status.textContent = 'The camera is on.';
    snap.disabled = false;
  } catch (e) {
    status.textContent = 'No camera: ' + (e.name || e.message || e) + '.';
  }
});
snap.addEventListener('click', () => {
  canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
  const all = photos();
  all.unshift(canvas.toDataURL('image/jpeg', 0.7));
  try {
    localStorage.setItem(KEY, JSON.stringify(all.slice(0, 6)));
  } catch (e) {
    status.textContent = 'The page storage is full.';
  }
  render();
});
document.getElementById('where').addEventListener('click', () => {
  const place = document.getElementById('place');
  if (!navigator.geolocation) {
    place.textContent = 'This page cannot tell where it is here.';
    return;
  }
  place.textContent = 'Finding out where this is…';
  navigator.geolocation.getCurrentPosition(
    (p) => {
      place.textContent = 'Pictures are taken near ' + p.coords.latitude.toFixed(2) + ', ' + p.coords.longitude.toFixed(2) + '.';
    },
    (e) => {
      place.textContent = e.code === e.PERMISSION_DENIED ? 'Not allowed to know where this is.' : 'Where this is is not known.';
    },
    { timeout: 10000 },
  );
});
render();
