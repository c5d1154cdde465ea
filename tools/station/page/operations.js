// SPDX-License-Identifier: MIT
// Card operations as the operator sees them: the swipe prompt with its
// countdown and Cancel, the controls that wait while the device is busy, and
// the result of each operation in words.
import { $, element } from './dom.js';
import { log } from './log.js';
import { api, limits } from './station.js';

let pending = null;  // {countdown timer, focus to return} while a card operation waits
let busyNow = false;
const busyViews = [];

// ---- busy ------------------------------------------------------------------

// Each panel's controls follow the busy state through update(busy), called by
// every setBusy.
export function onBusyChange(update) { busyViews.push(update); }

export function setBusy(busy) {
  busyNow = busy;
  for (const update of busyViews) update(busy);
}

// The panels again, as they may have changed (a track typed, a batch ended).
export function updateBusy() { setBusy(busyNow); }

// ---- the swipe prompt ------------------------------------------------------

function showPrompt(text, timeoutS) {
  const end = Date.now() + timeoutS * 1000;
  $('prompt-text').textContent = text;
  const tick = () => {
    const left = Math.max(0, Math.ceil((end - Date.now()) / 1000));
    $('prompt-countdown').textContent = Number.isFinite(left) ? left + ' s left' : '';
  };
  tick();
  hidePrompt();
  pending = { timer: setInterval(tick, 250), returnFocus: document.activeElement };
  $('prompt').hidden = false;
  $('prompt-cancel').focus();
}

function hidePrompt() {
  if (!pending) return;
  clearInterval(pending.timer);
  const back = pending.returnFocus;
  pending = null;
  $('prompt').hidden = true;
  if (back && document.contains(back) && !back.disabled) back.focus();
}

// A card operation, waiting as long as the station does by default (its
// limits say how long; without them the countdown stays blank).
export async function cardOperation(path, body, promptText) {
  showPrompt(promptText, limits ? limits.timeout_s.default : NaN);
  setBusy(true);
  try {
    return await api('POST', path, body);
  } finally {
    hidePrompt();
    setBusy(false);
  }
}

export function cancelOperation() {
  if (!pending) return;
  log('cancel requested');
  api('POST', '/api/cancel', {});
}

// ---- results ---------------------------------------------------------------

export function statusWords(answer) {
  if (answer.json.error) return answer.json.error;
  // "Written: tracks 1 and 2", or what the device refused and what to try.
  if (answer.json.summary) return answer.json.summary;
  return 'status ' + answer.json.status + ': ' + answer.json.status_text;
}

export function showResult(target, answer, extra) {
  const box = element('div', undefined, 'result ' + (answer.http === 200 && answer.json.ok ? 'ok' : 'failed'));
  box.appendChild(element('p', statusWords(answer)));
  if (extra) box.appendChild(extra);
  $(target).textContent = '';
  $(target).appendChild(box);
}
