// SPDX-License-Identifier: MIT
// Card operations as the operator sees them: the swipe prompt with its
// countdown and Cancel, the controls that wait while the device is busy, and
// the result of each operation in words.
import { $, element } from './dom.js';
import { log } from './log.js';
import { api } from './station.js';
import { swipeTimeout } from './timeout.js';

let pending = null;  // {countdown timer} while a card operation waits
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

export function isBusy() { return busyNow; }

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
  pending = { timer: setInterval(tick, 250) };
  $('prompt').hidden = false;
  $('key-help').hidden = true;
  $('prompt-cancel').focus();
}

function hidePrompt() {
  if (!pending) return;
  clearInterval(pending.timer);
  pending = null;
  $('prompt').hidden = true;
  $('key-help').hidden = false;
}

// Where the operator goes on when an operation ends: back where they were
// (a track field, for Enter there), or to the button that started it when
// focus was on nothing in particular (a key pressed on the page itself).
function focusToReturn(button) {
  const here = document.activeElement;
  if (here && here !== document.body && document.getElementById('main').contains(here)) return here;
  return button || here;
}

// A card operation, waiting as long as the page's swipe time-out says (its
// countdown blank while the station has not said what it takes). button is
// the one that starts it.
export async function cardOperation(path, body, promptText, button) {
  const returnFocus = focusToReturn(button);
  const timeout = swipeTimeout();
  showPrompt(promptText, timeout === undefined ? NaN : timeout);
  setBusy(true);
  try {
    return await api('POST', path, timeout === undefined ? body : { ...body, timeout });
  } finally {
    hidePrompt();
    setBusy(false);  // first, so that the button to go back to can take focus again
    if (returnFocus && document.contains(returnFocus) && !returnFocus.disabled) returnFocus.focus();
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
