// SPDX-License-Identifier: MIT
// The encoding station's page, its entry module: the device, read, erase
// and settings panels, and the keys of the page; write_form.js has the write
// panel, batch.js the batch, encoders.js the station's several encoders. It
// talks only to the station that served it (station.js).
import { onBatchEvent, setUpBatch } from './batch.js';
import { $, element } from './dom.js';
import { followBusyForEncoders, onEncoderWords, refreshEncodersSoon, renderEncoders, setUpEncoders } from './encoders.js';
import { log, renderLog } from './log.js';
import { cancelOperation, cardOperation, isBusy, onBusyChange, setBusy, showResult, statusWords } from './operations.js';
import { api, limits, listenForEvents, loadEncoders, loadLimits, selectedEncoder, severalEncoders, takeToken }
  from './station.js';
import { keepSwipeTimeout, swipeTimeout } from './timeout.js';
import { askStation, copyToWrite, setUpWriteForm, writeCard, writeCheck } from './write_form.js';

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
  if (isBusy()) return;
  const raw = document.querySelector('input[name=read-mode]:checked').value === 'raw';
  const answer = await cardOperation('/api/read', { raw }, 'Swipe a card to read it', $('read-button'));
  let extra;
  if (answer.http === 200) {
    extra = element('div');
    answer.json.tracks.forEach((track, index) => {
      extra.appendChild(element('p', 'Track ' + (index + 1) + (raw ? ' (hex)' : '') + ':'));
      extra.appendChild(element('pre', track === '' ? '(empty)' : track));
    });
    if (answer.json.decoded) extra.appendChild(decodedList(answer.json.decoded));
    if (answer.json.ok) extra.appendChild(copyButton(answer.json.tracks, raw));
  }
  showResult('read-result', answer, extra);
  log(onEncoderWords() + 'read: ' + statusWords(answer), answer.http === 200 ? answer.json.tracks : null, pansOf(answer.json.decoded));
  refreshDevice();
}

// Copying a card takes two swipes: read it, copy, write the next.
function copyButton(tracks, raw) {
  const button = element('button', 'Copy to write');
  button.type = 'button';
  button.id = 'read-copy';
  button.title = 'Put the tracks read into the write form, to write them on the next card';
  button.addEventListener('click', () => copyToWrite(tracks, raw));
  return button;
}

async function eraseCard() {
  if (isBusy()) return;
  const tracks = [...document.querySelectorAll('.erase-track:checked')].map((box) => Number(box.value));
  if (tracks.length === 0) {
    $('erase-result').textContent = 'Choose at least one track to erase.';
    return;
  }
  const answer = await cardOperation('/api/erase', { tracks },
      'Swipe a card to erase track' + (tracks.length > 1 ? 's ' : ' ') + tracks.join(', '), $('erase-button'));
  showResult('erase-result', answer);
  log(onEncoderWords() + 'erase tracks ' + tracks.join(', ') + ': ' + statusWords(answer));
}

// ---- device, settings ------------------------------------------------------

function showLink(state, problem) {
  const badge = $('link-state');
  badge.textContent = (severalEncoders() ? 'encoder ' + selectedEncoder + ': ' : 'device: ') + (state === 'open' ? 'connected' : state === 'lost' ? 'link lost' : 'not connected') +
      (problem ? ' (' + problem + ')' : '');
  badge.className = 'badge ' + state;
  showLinkInPanels(state);
}

// Each panel that needs the device says, under its heading, when the device
// is not there, so that an operator looking at that panel alone sees it.
function showLinkInPanels(state) {
  for (const id of ['read-heading', 'write-heading', 'erase-heading', 'settings-heading', 'batch-heading']) {
    const heading = $(id);
    let note = heading.nextElementSibling;
    if (!note || !note.classList.contains('link-note')) {
      note = element('p', '', 'link-note error');
      heading.after(note);
    }
    // The batch runs on every encoder: the chosen one's link is not its own.
    note.hidden = state === 'open' || (id === 'batch-heading' && severalEncoders());
    note.textContent = state === 'open' ? '' : 'The device is ' + (state === 'lost' ? 'not answering' : 'not connected') +
        ': nothing can be sent to it until it is back (see the Device panel).';
  }
}

async function refreshDevice() {
  const answer = await api('GET', '/api/device');
  if (answer.http !== 200) {
    $('device-fields').textContent = '';
    showLink('closed', answer.json.error);
    return;
  }
  showDevice(answer.json);
}

// The device's state as the station gives it (GET /api/device, and in each
// link event). Without a link, what the device said last is marked as such.
function showDevice(d) {
  const fields = $('device-fields');
  fields.textContent = '';
  const zeros = d.leading_zero && d.leading_zero.tracks_1_3 + ' (tracks 1, 3), ' + d.leading_zero.track_2 + ' (track 2)';
  // The third member: the device's own answer, not current while the link is down.
  const rows = [['Port', d.port + (d.stable_name ? ' (reopened as ' + d.stable_name + ')' : '')],
    ['Model', d.model, true], ['Firmware', d.firmware, true], ['Coercivity', d.coercivity, true],
    ['Leading zeros', zeros, true], ['Library', d.library_version],
    ['Link', d.link + (d.busy ? ', busy with a ' + d.busy_with : '')]];
  for (const [term, value, fromDevice] of rows) {
    const stale = fromDevice && value !== undefined && d.info_current === false;
    fields.appendChild(element('dt', term));
    fields.appendChild(element('dd', value === undefined ? '—' : String(value) + (stale ? ' (last known)' : ''),
        stale ? 'stale' : undefined));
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
  log(onEncoderWords() + 'settings: ' + words);
  askStation();  // the characters each track records may have changed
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
  log(onEncoderWords() + 'reconnect: ' + (answer.json.error || 'connected'));
  refreshDevice();
}

// ---- events from the station -----------------------------------------------

function onEvent(type, event) {
  if (type.startsWith('batch')) onBatchEvent(type, event);
  // With several encoders, the list follows each encoder's events.
  if (severalEncoders() && (type.startsWith('batch') || event.encoder !== undefined)) refreshEncodersSoon();
  if (type === 'link') {
    // The Device panel and the badge are the chosen encoder's; the log has them all.
    const chosen = !severalEncoders() || event.encoder === undefined || event.encoder === selectedEncoder;
    if (chosen && event.device) showDevice(event.device);
    else if (chosen) showLink(event.state, event.problem);
    const which = severalEncoders() && event.encoder !== undefined ? 'encoder ' + event.encoder + ' ' : '';
    log(which + 'link ' + event.state + ': ' + (event.message || event.problem || 'connected'));
  }
}

// Another encoder chosen: its device, and its checks of the write form (the
// characters its tracks record).
function onEncoderChosen() {
  refreshDevice();
  askStation();
}

// ---- the swipe time-out ----------------------------------------------------

function showTimeout(problem) {
  const info = $('set-timeout-info');
  info.textContent = (problem ? 'Not kept: ' + problem + '. ' : '') + 'Card operations wait ' + swipeTimeout() +
      ' s for a swipe.';
  info.className = 'info' + (problem ? ' bad' : '');
}

function setUpTimeout() {
  const field = $('set-timeout');
  if (!limits) { field.disabled = true; return; }
  field.min = limits.timeout_s.min;
  field.max = limits.timeout_s.max;
  field.value = swipeTimeout();
  showTimeout(null);
  field.addEventListener('input', () => showTimeout(keepSwipeTimeout(field.value)));
}

// ---- keys ------------------------------------------------------------------

// Alt and a letter, which types nothing in a field on Linux or Windows and
// is taken by no browser command there (Alt+E and Alt+F open the browser's
// menu, Alt+D its address bar: erase is Alt+X). The letter as typed, else the
// key's place, for layouts whose Alt letters differ.
const KEYS = { r: readCard, w: writeCard, x: eraseCard };

function onKey(event) {
  if (event.key === 'Escape') { cancelOperation(); return; }
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const typed = event.key.length === 1 ? event.key.toLowerCase() : '';
  const place = /^Key([A-Z])$/.exec(event.code);
  const operation = KEYS[typed] || (place && KEYS[place[1].toLowerCase()]);
  if (!operation) return;
  event.preventDefault();
  operation();
}

// ---- start -----------------------------------------------------------------

function followBusy(busy) {
  for (const id of ['read-button', 'erase-button', 'settings-button', 'device-reconnect']) $(id).disabled = busy;
  for (const led of document.querySelectorAll('.led')) led.disabled = busy;
  $('write-button').disabled = busy || !writeCheck().ok;
  if ($('read-copy')) $('read-copy').disabled = busy;
  followBusyForEncoders(busy);
}

async function start() {
  const hasToken = takeToken();
  $('no-token').hidden = hasToken;
  $('read-button').addEventListener('click', readCard);
  $('erase-button').addEventListener('click', eraseCard);
  $('settings-button').addEventListener('click', applySettings);
  $('device-refresh').addEventListener('click', refreshDevice);
  $('device-reconnect').addEventListener('click', reconnect);
  $('prompt-cancel').addEventListener('click', cancelOperation);
  for (const led of document.querySelectorAll('.led')) led.addEventListener('click', () => setLed(led.dataset.led));
  setUpWriteForm();
  $('log-reveal').addEventListener('change', renderLog);
  onBusyChange(followBusy);
  setUpBatch();
  setUpEncoders(onEncoderChosen);
  document.addEventListener('keydown', onKey);
  // Which encoders there are, before anything asks one of them.
  if (hasToken && await loadEncoders()) renderEncoders();
  await loadLimits();  // without a token too, so that the write panel says why nothing can be written
  setUpTimeout();
  setBusy(false);
  if (!hasToken) return;
  refreshDevice();
  listenForEvents(onEvent, () => showLink('closed', 'the station does not answer'));
}

start();
