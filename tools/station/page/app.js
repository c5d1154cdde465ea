// SPDX-License-Identifier: MIT
// The encoding station's page, its entry module: the device, read, write,
// erase and settings panels; batch.js has the batch. It talks only to the
// station that served it (station.js).
import { onBatchEvent, setUpBatch } from './batch.js';
import { $, element } from './dom.js';
import { log, renderLog } from './log.js';
import { cancelOperation, cardOperation, onBusyChange, setBusy, showResult, statusWords, updateBusy } from './operations.js';
import { api, limits, limitsProblem, listenForEvents, loadLimits, takeToken } from './station.js';
import { checkTracks } from './tracks.js';

// ---- results ---------------------------------------------------------------

function decodedList(decoded) {
  const list = element('dl', undefined, 'fields');
  const add = (term, value) => { list.appendChild(element('dt', term)); list.appendChild(element('dd', value)); };
  for (const [name, track] of [['Track 1', decoded.track1], ['Track 2', decoded.track2]]) {
    if (track.layout === 'blank') { add(name, 'blank'); continue; }
    if (track.layout === 'other') { add(name, 'not a financial card layout: ' + track.reason); continue; }
    add(name + ' account number', track.account_number + (track.luhn_valid ? ' (Luhn check passes)' : ' (Luhn check fails)'));
    if (track.name !== undefined) add(name + ' name', track.name);
    add(name + ' expiry (YYMM)', track.expiry || '(not recorded)');
    add(name + ' service code', track.service_code || '(not recorded)');
    add(name + ' discretionary data', track.discretionary || '(none)');
  }
  return list;
}

function pansOf(decoded) {
  if (!decoded) return [];
  return [decoded.track1, decoded.track2].filter((t) => t.layout === 'financial').map((t) => t.account_number);
}

// ---- read, write, erase ----------------------------------------------------

async function readCard() {
  const raw = document.querySelector('input[name=read-mode]:checked').value === 'raw';
  const answer = await cardOperation('/api/read', { raw }, 'Swipe a card to read it');
  let extra;
  if (answer.http === 200) {
    extra = element('div');
    answer.json.tracks.forEach((track, index) => {
      extra.appendChild(element('p', 'Track ' + (index + 1) + (raw ? ' (hex)' : '') + ':'));
      extra.appendChild(element('pre', track === '' ? '(empty)' : track));
    });
    if (answer.json.decoded) extra.appendChild(decodedList(answer.json.decoded));
  }
  showResult('read-result', answer, extra);
  log('read: ' + statusWords(answer), answer.http === 200 ? answer.json.tracks : null, pansOf(answer.json.decoded));
  refreshDevice();
}

function writeTracks() { return [1, 2, 3].map((n) => $('write-t' + n).value); }

// The write panel's words for what the tracks typed hold, against the
// station's limits; the check itself.
function writeCheck() {
  if (!limits) return writeUnchecked();
  const raw = $('write-raw').checked;
  const check = checkTracks(writeTracks(), raw, limits);
  const unit = raw ? 'bytes' : 'characters';
  [1, 2, 3].forEach((n, index) => {
    const info = $('write-t' + n + '-info');
    const p = check.problems[index];
    info.textContent = p ? 'Refused: ' + p
      : check.lengths[index] + ' of at most ' + check.trackLimit + ' ' + unit + (check.lengths[index] === 0 ? ' (not written: left as it was)' : '');
    info.className = 'info' + (p ? ' bad' : '');
  });
  $('write-total').textContent = check.total + ' of at most ' + check.limit + ' ' + unit + ' together' +
      (check.ok ? '' : ': ' + check.problem);
  $('write-total').className = 'info' + (check.ok ? '' : ' bad');
  return check;
}

function writeUnchecked() {
  for (const n of [1, 2, 3]) {
    $('write-t' + n + '-info').textContent = '';
    $('write-t' + n + '-info').className = 'info';
  }
  $('write-total').textContent = 'Nothing can be written: the station has not said what a write may hold (' +
      limitsProblem + ')';
  $('write-total').className = 'info bad';
  return { ok: false };
}

async function writeCard() {
  const check = writeCheck();
  if (!check.ok) return;
  const raw = $('write-raw').checked;
  const tracks = writeTracks();
  const force = $('write-force').checked;
  const answer = await cardOperation('/api/write', { tracks, raw, force }, 'Swipe a card to write it');
  let extra;
  if (answer.http === 200 && answer.json.left_as_it_was.length) {
    extra = element('p', answer.json.left_as_it_was.map((t) => 'track ' + t + ' not written: left as it was').join('; '));
  }
  showResult('write-result', answer, extra);
  log('write: ' + statusWords(answer), tracks);
}

async function eraseCard() {
  const tracks = [...document.querySelectorAll('.erase-track:checked')].map((box) => Number(box.value));
  if (tracks.length === 0) {
    $('erase-result').textContent = 'Choose at least one track to erase.';
    return;
  }
  const answer = await cardOperation('/api/erase', { tracks },
      'Swipe a card to erase track' + (tracks.length > 1 ? 's ' : ' ') + tracks.join(', '));
  showResult('erase-result', answer);
  log('erase tracks ' + tracks.join(', ') + ': ' + statusWords(answer));
}

// ---- device, settings ------------------------------------------------------

function showLink(state, problem) {
  const badge = $('link-state');
  badge.textContent = 'device: ' + (state === 'open' ? 'connected' : state === 'lost' ? 'link lost' : 'not connected') +
      (problem ? ' (' + problem + ')' : '');
  badge.className = 'badge ' + state;
}

async function refreshDevice() {
  const answer = await api('GET', '/api/device');
  const fields = $('device-fields');
  fields.textContent = '';
  if (answer.http !== 200) {
    showLink('closed', answer.json.error);
    return;
  }
  const d = answer.json;
  const rows = [['Port', d.port], ['Model', d.model], ['Firmware', d.firmware], ['Coercivity', d.coercivity],
    ['Leading zeros', d.leading_zero ? d.leading_zero.tracks_1_3 + ' (tracks 1, 3), ' + d.leading_zero.track_2 + ' (track 2)' : undefined],
    ['Library', d.library_version], ['Link', d.link + (d.busy ? ', busy with a ' + d.busy_with : '')]];
  for (const [term, value] of rows) {
    fields.appendChild(element('dt', term));
    fields.appendChild(element('dd', value === undefined ? '—' : String(value)));
  }
  showLink(d.link, d.link_problem);
}

function numbers(text) {
  return text.trim() === '' ? null : text.trim().split(/[\s,]+/).map((v) => Number(v));
}

async function applySettings() {
  const body = {};
  if ($('set-coercivity').value) body.coercivity = $('set-coercivity').value;
  const bpi = numbers($('set-bpi').value); if (bpi) body.bpi = bpi;
  const bpc = numbers($('set-bpc').value); if (bpc) body.bpc = bpc;
  const zeros = numbers($('set-zeros').value); if (zeros) body.leading_zero = zeros;
  setBusy(true);
  const answer = await api('POST', '/api/settings', body);
  setBusy(false);
  const words = answer.json.error || answer.json.steps.map((s) => s.name + ': ' + (s.ok ? 'done' : s.result_text)).join('; ');
  $('settings-result').textContent = words;
  log('settings: ' + words);
  refreshDevice();
}

async function setLed(led) {
  const answer = await api('POST', '/api/led', { led });
  const words = answer.json.error || 'LEDs ' + led;
  $('settings-result').textContent = words;
  log(words);
}

async function reconnect() {
  const answer = await api('POST', '/api/reconnect', {});
  log('reconnect: ' + (answer.json.error || 'connected'));
  refreshDevice();
}

// ---- events from the station -----------------------------------------------

function onEvent(type, event) {
  if (type.startsWith('batch')) onBatchEvent(type, event);
  if (type === 'link') {
    showLink(event.state, event.problem);
    log('link ' + event.state + (event.problem ? ': ' + event.problem : ''));
    refreshDevice();
  }
}

// ---- start -----------------------------------------------------------------

function followBusy(busy) {
  for (const id of ['read-button', 'erase-button', 'settings-button', 'device-reconnect']) $(id).disabled = busy;
  for (const led of document.querySelectorAll('.led')) led.disabled = busy;
  $('write-button').disabled = busy || !writeCheck().ok;
}

async function start() {
  const hasToken = takeToken();
  $('no-token').hidden = hasToken;
  $('read-button').addEventListener('click', readCard);
  $('write-button').addEventListener('click', writeCard);
  $('erase-button').addEventListener('click', eraseCard);
  $('settings-button').addEventListener('click', applySettings);
  $('device-refresh').addEventListener('click', refreshDevice);
  $('device-reconnect').addEventListener('click', reconnect);
  $('prompt-cancel').addEventListener('click', cancelOperation);
  for (const led of document.querySelectorAll('.led')) led.addEventListener('click', () => setLed(led.dataset.led));
  for (const id of ['write-t1', 'write-t2', 'write-t3', 'write-raw']) $(id).addEventListener('input', updateBusy);
  $('log-reveal').addEventListener('change', renderLog);
  onBusyChange(followBusy);
  setUpBatch();
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape') cancelOperation(); });
  await loadLimits();  // without a token too, so that the write panel says why nothing can be written
  setBusy(false);
  if (!hasToken) return;
  refreshDevice();
  listenForEvents(onEvent, () => showLink('closed', 'the station does not answer'));
}

start();
