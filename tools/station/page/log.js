// SPDX-License-Identifier: MIT
// The page's log. Track contents are shown as dots unless the operator
// reveals them; an account number shows its first 6 and last 4 digits only.
import { $ } from './dom.js';

const entries = [];

function maskPan(pan) {
  if (pan.length <= 4) return '*'.repeat(pan.length);
  const first = pan.length > 10 ? 6 : 0;
  return pan.slice(0, first) + '*'.repeat(pan.length - first - 4) + pan.slice(-4);
}

function maskedTrack(text) {
  if (text === '') return '(empty)';
  return $('log-reveal').checked ? JSON.stringify(text) : '•'.repeat(Math.min(text.length, 12)) +
      ' (' + text.length + ')';
}

export function log(message, tracks, pans) {
  entries.push({ time: new Date(), message, tracks: tracks || null, pans: pans || [] });
  renderLog();
}

export function renderLog() {
  const list = $('log');
  list.textContent = '';
  for (const entry of entries.slice(-200)) {
    let text = entry.time.toLocaleTimeString() + '  ' + entry.message;
    if (entry.tracks) text += '  tracks: ' + entry.tracks.map(maskedTrack).join(', ');
    for (const pan of entry.pans) text += '  account ' + maskPan(pan);
    const item = document.createElement('li');
    item.textContent = text;
    list.appendChild(item);
  }
  list.scrollTop = list.scrollHeight;
}
