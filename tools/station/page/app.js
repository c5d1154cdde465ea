// SPDX-License-Identifier: MIT
// The encoding station's page. It talks only to the station that served it,
// with the token from its own address fragment (never sent to any server).
'use strict';

const MAX_TRACK = 255;        // characters (or raw bytes) a track of one write holds
const MAX_TOTAL = 500;        // characters of the three tracks of one write together
const MAX_RAW_TOTAL = 497;    // raw bytes of the three tracks together
const TIMEOUT_S = 20;         // seconds a card operation waits for its swipe
const STATUS_OK = 48;         // the device's success status, "0"

const $ = (id) => document.getElementById(id);
let token = '';
let pending = null;           // {countdown timer} while a card operation waits

// ---- token, requests -------------------------------------------------------

function takeToken() {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (match) {
    token = match[1];
    sessionStorage.setItem('tavex-token', token);
    history.replaceState(null, '', location.pathname);  // the token leaves the address bar
  } else {
    token = sessionStorage.getItem('tavex-token') || '';
  }
  $('no-token').hidden = token !== '';
}

async function api(method, path, body) {
  const options = { method, headers: { Authorization: 'Bearer ' + token } };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  try {
    const response = await fetch(path, options);
    const json = await response.json().catch(() => ({ error: 'the station sent no JSON' }));
    return { http: response.status, json };
  } catch (error) {
    return { http: 0, json: { error: 'the station cannot be reached (' + error.message + ')' } };
  }
}

// ---- the swipe prompt ------------------------------------------------------

function showPrompt(text, timeoutS) {
  const end = Date.now() + timeoutS * 1000;
  $('prompt-text').textContent = text;
  const tick = () => {
    const left = Math.max(0, Math.ceil((end - Date.now()) / 1000));
    $('prompt-countdown').textContent = left + ' s left';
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

async function cardOperation(path, body, promptText) {
  showPrompt(promptText, body.timeout || TIMEOUT_S);
  setBusy(true);
  try {
    return await api('POST', path, body);
  } finally {
    hidePrompt();
    setBusy(false);
  }
}

function cancelOperation() {
  if (!pending) return;
  log('cancel requested');
  api('POST', '/api/cancel', {});
}

let batchRunning = false;
function setBusy(busy) {
  for (const id of ['read-button', 'erase-button', 'settings-button', 'device-reconnect']) $(id).disabled = busy;
  for (const led of document.querySelectorAll('.led')) led.disabled = busy;
  $('write-button').disabled = busy || !writeCheck().ok;
  $('batch-start').disabled = busy || batchRunning;
}

// ---- the log, masked -------------------------------------------------------

// Track contents are shown as dots unless the operator reveals them; an
// account number shows its first 6 and last 4 digits only.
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

const logEntries = [];
function log(message, tracks, pans) {
  logEntries.push({ time: new Date(), message, tracks: tracks || null, pans: pans || [] });
  renderLog();
}

function renderLog() {
  const list = $('log');
  list.textContent = '';
  for (const entry of logEntries.slice(-200)) {
    let text = entry.time.toLocaleTimeString() + '  ' + entry.message;
    if (entry.tracks) text += '  tracks: ' + entry.tracks.map(maskedTrack).join(', ');
    for (const pan of entry.pans) text += '  account ' + maskPan(pan);
    const item = document.createElement('li');
    item.textContent = text;
    list.appendChild(item);
  }
  list.scrollTop = list.scrollHeight;
}

// ---- results ---------------------------------------------------------------

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function statusWords(answer) {
  if (answer.json.error) return answer.json.error;
  return 'status ' + answer.json.status + ': ' + answer.json.status_text;
}

function showResult(target, answer, extra) {
  const box = element('div', undefined, 'result ' + (answer.http === 200 && answer.json.status === STATUS_OK ? 'ok' : 'failed'));
  box.appendChild(element('p', statusWords(answer)));
  if (extra) box.appendChild(extra);
  $(target).textContent = '';
  $(target).appendChild(box);
}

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
  const answer = await cardOperation('/api/read', { raw, timeout: TIMEOUT_S }, 'Swipe a card to read it');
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

// Hex text, by the one grammar of every hex text of the tool, the station and
// the library (msr_parse_hex): pairs of hex digits, side by side or separated
// by runs of spaces and tabs. This copy is the page's own, as it checks while
// the operator types; the shared table of hex cases (tests/data/hex_cases.json)
// holds it to the library's. {bytes, problem}: problem null when it reads.
const HEX_NOT_A_DIGIT = 'is not a hex digit, a space or a tab';
const HEX_LONE_DIGIT = 'has no second digit: each byte is two hex digits';

function hexCharacter(text, offset) {
  const code = text.codePointAt(offset);
  const hex = 'U+' + code.toString(16).toUpperCase().padStart(4, '0');
  if (code > 0x20 && code < 0x7f) return "'" + text[offset] + "'";
  if (code < 0x80) return hex;
  return "'" + String.fromCodePoint(code) + "' (" + hex + ')';
}

function parseHex(text) {
  const isDigit = (c) => c !== undefined && /^[0-9A-Fa-f]$/.test(c);
  const isBlank = (c) => c === ' ' || c === '\t';
  const bytes = [];
  const refuse = (offset, words) => ({ bytes, problem: hexCharacter(text, offset) + ' at offset ' + offset + ' ' + words });
  for (let at = 0; at < text.length;) {
    if (isBlank(text[at])) { at += 1; continue; }
    if (!isDigit(text[at])) return refuse(at, HEX_NOT_A_DIGIT);
    if (at + 1 === text.length || isBlank(text[at + 1])) return refuse(at, HEX_LONE_DIGIT);
    if (!isDigit(text[at + 1])) return refuse(at + 1, HEX_NOT_A_DIGIT);
    bytes.push(parseInt(text.slice(at, at + 2), 16));
    at += 2;
  }
  return { bytes, problem: null };
}

// What the write frame cannot carry: NUL and ESC end a track, "?" then FS ends
// track 3, and a track holds code points up to U+00FF only. Each problem
// names its track.
function trackProblem(text, index, raw) {
  const track = 'track ' + (index + 1);
  if (raw) {
    const parsed = parseHex(text);
    return parsed.problem && track + ': hex text: ' + parsed.problem;
  }
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code === 0) return track + ' holds a NUL character, which a character write cannot carry (write it raw)';
    if (code === 0x1b) return track + ' holds an ESC character, which ends a track in the write frame (write it raw)';
    if (code > 0xff) return track + ' holds "' + ch + '", a character a track cannot carry';
  }
  if (index === 2 && text.includes('?\u001c')) return track + ' holds "?" followed by FS, which ends the write frame (write it raw)';
  return null;
}

function trackLength(text, raw) {
  return raw ? parseHex(text).bytes.length : [...text].length;
}

function checkTracks(tracks, raw) {
  const problems = tracks.map((text, index) => trackProblem(text, index, raw));
  const lengths = tracks.map((text) => trackLength(text, raw));
  const total = lengths.reduce((a, b) => a + b, 0);
  const limit = raw ? MAX_RAW_TOTAL : MAX_TOTAL;
  lengths.forEach((length, index) => {
    if (!problems[index] && length > MAX_TRACK) problems[index] = 'track ' + (index + 1) + ' longer than ' + MAX_TRACK;
  });
  let problem = problems.find((p) => p) || null;
  if (!problem && total > limit) problem = 'the three tracks hold ' + total + ', more than ' + limit + ' together';
  if (!problem && total === 0) problem = 'all three tracks are empty: there is nothing to write';
  return { ok: !problem, problem, problems, lengths, total, limit };
}

function writeTracks() { return [1, 2, 3].map((n) => $('write-t' + n).value); }

function writeCheck() {
  const raw = $('write-raw').checked;
  const check = checkTracks(writeTracks(), raw);
  const unit = raw ? 'bytes' : 'characters';
  [1, 2, 3].forEach((n, index) => {
    const info = $('write-t' + n + '-info');
    const p = check.problems[index];
    info.textContent = p ? 'Refused: ' + p
      : check.lengths[index] + ' of at most ' + MAX_TRACK + ' ' + unit + (check.lengths[index] === 0 ? ' (not written: left as it was)' : '');
    info.className = 'info' + (p ? ' bad' : '');
  });
  $('write-total').textContent = check.total + ' of at most ' + check.limit + ' ' + unit + ' together' +
      (check.ok ? '' : ': ' + check.problem);
  $('write-total').className = 'info' + (check.ok ? '' : ' bad');
  return check;
}

async function writeCard() {
  const check = writeCheck();
  if (!check.ok) return;
  const raw = $('write-raw').checked;
  const tracks = writeTracks();
  const answer = await cardOperation('/api/write', { tracks, raw, timeout: TIMEOUT_S }, 'Swipe a card to write it');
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
  const answer = await cardOperation('/api/erase', { tracks, timeout: TIMEOUT_S },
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

// Server-Sent Events read through fetch, so that the token goes in a header.
async function listenForEvents() {
  for (;;) {
    try {
      const response = await fetch('/api/events', { headers: { Authorization: 'Bearer ' + token } });
      if (!response.ok) return;
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          onEvent(buffer.slice(0, end));
          buffer = buffer.slice(end + 2);
        }
      }
    } catch (error) {
      // the station went away; try again shortly
    }
    showLink('closed', 'the station does not answer');
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

function onEvent(text) {
  let type = 'message';
  let data = '';
  for (const line of text.split('\n')) {
    if (line.startsWith('event: ')) type = line.slice(7);
    else if (line.startsWith('data: ')) data += line.slice(6);
  }
  if (!data) return;
  const event = JSON.parse(data);
  if (type === 'link') {
    showLink(event.state, event.problem);
    log('link ' + event.state + (event.problem ? ': ' + event.problem : ''));
    refreshDevice();
  }
}

// ---- start -----------------------------------------------------------------

function start() {
  takeToken();
  $('read-button').addEventListener('click', readCard);
  $('write-button').addEventListener('click', writeCard);
  $('erase-button').addEventListener('click', eraseCard);
  $('settings-button').addEventListener('click', applySettings);
  $('device-refresh').addEventListener('click', refreshDevice);
  $('device-reconnect').addEventListener('click', reconnect);
  $('prompt-cancel').addEventListener('click', cancelOperation);
  for (const led of document.querySelectorAll('.led')) led.addEventListener('click', () => setLed(led.dataset.led));
  for (const id of ['write-t1', 'write-t2', 'write-t3', 'write-raw']) $(id).addEventListener('input', () => setBusy(pending !== null));
  $('log-reveal').addEventListener('change', renderLog);
  $('batch-start').addEventListener('click', startBatch);
  $('batch-pause').addEventListener('click', pauseBatch);
  $('batch-stop').addEventListener('click', stopBatch);
  $('batch-save').addEventListener('click', saveResults);
  $('batch-file').addEventListener('change', openCsvFile);
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape') cancelOperation(); });
  writeCheck();
  setBusy(false);
  if (!token) return;
  refreshDevice();
  listenForEvents();
}

start();
window.tavexStation = { resultsCsv, batch, parseHex, checkTracks };
