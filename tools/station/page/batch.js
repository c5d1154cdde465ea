// SPDX-License-Identifier: MIT
// The station page's batch panel. The batch runs on the station, on the
// engine of `tavex-msr batch` (POST /api/batch): this page sends the card
// list, shows the state (GET /api/batch) and follows its events, so that a
// reload, or another tab, shows the running or last batch again. The counts
// come with their words from the station, the same words the tool prints.
import { $, element } from './dom.js';
import { log } from './log.js';
import { onBusyChange, setBusy } from './operations.js';
import { api, request } from './station.js';
import { swipeTimeout } from './timeout.js';

let shown = { state: 'idle', version: -1 };  // the last state from the station, events applied
let deviceBusy = false;          // a single operation of this page is waiting
let opened = null;               // {text, bytes} of the file opened, sent as it is while the text is unchanged

// Rows whose result asks for another go: refused, failed, or not reached.
const DONE = new Set(['verified', 'written', 'skipped']);

function active() { return ['running', 'paused', 'stopping'].includes(shown.state); }

function failedRows() {
  if (shown.state !== 'finished') return [];
  return shown.rows.filter((row) => !DONE.has(row.result)).map((row) => row.row);
}

// 2,3,4,7 as 2-4,7: the selection stays short in the request's address.
function ranges(rows) {
  const parts = [];
  for (let i = 0; i < rows.length; i++) {
    let j = i;
    while (j + 1 < rows.length && rows[j + 1] === rows[j] + 1) j++;
    parts.push(j > i ? rows[i] + '-' + rows[j] : String(rows[i]));
    i = j;
  }
  return parts.join(',');
}

function resultWord(row) {
  return row.result === 'not run' && active() ? 'waiting' : row.result;
}

function renderRow(tr, row) {
  tr.cells[0].textContent = String(row.row);
  const word = resultWord(row);
  tr.cells[1].textContent = word;
  tr.cells[1].className = word.replace(/ /g, '-');
  tr.cells[2].textContent = row.detail;
}

function renderTable() {
  const body = $('batch-table').tBodies[0];
  body.textContent = '';
  for (const row of shown.rows || []) {
    const tr = document.createElement('tr');
    tr.dataset.row = String(row.row);
    for (let i = 0; i < 3; i++) tr.appendChild(element('td', ''));
    renderRow(tr, row);
    body.appendChild(tr);
  }
}

function statusWords() {
  switch (shown.state) {
    case 'idle': return 'No batch has run since the station started.';
    case 'running': return 'Running' + (shown.current ? ': row ' + shown.current.row : '') + '.';
    case 'paused': return 'Paused' + (shown.current ? ' at row ' + shown.current.row : '') + ': Resume goes on from there.';
    case 'stopping': return 'Stopping: the card in progress is cancelled on the device.';
    default: return 'Finished: ' + shown.ended + '.';
  }
}

function renderControls() {
  const holding = active();
  $('batch-start').disabled = holding || deviceBusy;
  $('batch-run-start').disabled = holding || deviceBusy;
  $('batch-pause').disabled = !(shown.state === 'running' || shown.state === 'paused');
  $('batch-pause').textContent = shown.state === 'paused' ? 'Resume' : 'Pause';
  $('batch-stop').disabled = !(shown.state === 'running' || shown.state === 'paused');
  $('batch-save').disabled = shown.state === 'idle';
  const failed = failedRows();
  $('batch-retry').disabled = failed.length === 0 || deviceBusy;
  $('batch-retry').textContent = 'Retry the ' + (failed.length || '') + (failed.length === 1 ? ' row' : ' rows') +
      ' not done';
}

function renderCounts() {
  const counts = shown.counts;
  $('batch-counts').textContent = counts ? counts.list.map((c) => c.count + ' ' + c.name).join(', ') : '';
  const total = shown.total || 0;
  const left = counts ? counts.list.find((c) => c.name === 'left').count : 0;
  $('batch-progress').max = Math.max(total, 1);
  $('batch-progress').value = total - left;
}

function several() { return (shown.encoders || []).length > 1; }

function encoderName(part) { return 'Encoder ' + part.encoder + ' (' + part.port + ')'; }

// With several encoders, each one's prompt, named, so that the operator
// swipes at the one that asks.
function renderStep() {
  $('batch-status').textContent = statusWords();
  if (shown.state !== 'running') {
    $('batch-step').textContent = '';
  } else if (several()) {
    $('batch-step').textContent = shown.encoders.filter((part) => part.prompt && part.row)
      .map((part) => encoderName(part) + ', row ' + part.row + ': ' + part.prompt).join('; ');
  } else {
    const current = shown.current;
    $('batch-step').textContent = current && current.prompt ? 'Row ' + current.row + ': ' + current.prompt : '';
  }
}

// The list of the station's encoders in the batch, made here the first
// time: the page's markup has one batch panel whatever the encoders.
function encoderList() {
  let list = $('batch-encoders');
  if (!list) {
    list = element('ul', '');
    list.id = 'batch-encoders';
    list.className = 'batch-encoders';
    $('batch-counts').after(list);
  }
  return list;
}

function partWords(part) {
  const counts = Object.entries(part.counts || {}).filter(([, count]) => count > 0)
    .map(([name, count]) => count + ' ' + name).join(', ');
  return encoderName(part) + ': ' + part.state + (part.row ? ', row ' + part.row : '') +
      (counts ? ' (' + counts + ')' : '');
}

// A place of the panel made here the first time, after the element given.
function placeAfter(id, after, tag) {
  let node = $(id);
  if (!node) {
    node = element(tag, '');
    node.id = id;
    after.after(node);
  }
  return node;
}

function countWords(counts) {
  return Object.entries(counts || {}).map(([word, count]) => count + ' ' + word).join(', ');
}

function uncertainWords(rows) {
  return rows.map((row) => 'row ' + row.row + ' on ' + row.port + (row.detail ? ' (' + row.detail + ')' : ''))
    .join('; ');
}

// The station's journal (serve --journal): the choices for the rows whose
// write was cut off, and the unfinished batch it holds between batches.
function renderJournal() {
  const journalled = 'journal' in shown || 'job' in shown;
  const choices = placeAfter('batch-journal-choices', $('batch-force').parentElement, 'span');
  if (journalled && !choices.childElementCount) {
    const select = element('select', '');
    select.id = 'batch-uncertain';
    for (const [value, words] of [['read', 'swipe each card once to check it'], ['rewrite', 'write them again'],
      ['skip', 'leave them as they are']]) {
      const option = element('option', words);
      option.value = value;
      select.appendChild(option);
    }
    const label = element('label', ' Uncertain rows: ');
    label.appendChild(select);
    const replace = element('label', '');
    const box = element('input', '');
    box.type = 'checkbox';
    box.id = 'batch-replace';
    replace.append(box, ' start in place of the unfinished batch of the journal');
    choices.append(label, replace);
  }
  choices.hidden = !journalled;
  const held = shown.journal;
  const unfinished = held && held.counts && (held.counts['to do'] || held.counts.uncertain);
  if ($('batch-replace')) $('batch-replace').parentElement.hidden = !unfinished;
  const words = placeAfter('batch-journal', $('batch-status'), 'p');
  words.textContent = !unfinished ? '' : 'The journal holds an unfinished batch (' + held.card_list + '): ' +
      countWords(held.counts) + '. Post its card list again to finish it.' +
      (held.uncertain.length ? ' Uncertain: ' + uncertainWords(held.uncertain) + '.' : '');
}

// A shared job (serve --journal postgresql://... --job NAME): the whole
// job's status, at every station, as `tavex-msr job status` shows it.
async function refreshJob() {
  if (!('job' in shown)) return;
  const answer = await api('GET', '/api/job');
  const view = placeAfter('batch-job', $('batch-counts'), 'div');
  view.textContent = '';
  if (answer.http !== 200) {
    view.appendChild(element('p', 'The job ' + shown.job + ': ' + (answer.json.error || 'cannot be read')));
    return;
  }
  const job = answer.json;
  view.appendChild(element('p', 'The job ' + job.job + ' (' + job.rows + ' rows): ' + countWords(job.counts) +
      '; ' + job.rows_per_minute + ' rows in the last minute.'));
  const list = element('ul', '');
  for (const [encoder, counts] of Object.entries(job.encoders)) {
    list.appendChild(element('li', encoder + ': ' + countWords(counts)));
  }
  view.appendChild(list);
  if (job.uncertain.length) view.appendChild(element('p', 'Uncertain: ' + uncertainWords(job.uncertain) + '.'));
}

function renderEncoders() {
  const list = encoderList();
  list.textContent = '';
  if (!several()) return;
  for (const part of shown.encoders) {
    const item = element('li', partWords(part));
    item.dataset.encoder = String(part.encoder);
    list.appendChild(item);
  }
}

// An event of one encoder changes its line in place.
function changePart(event, change) {
  const part = (shown.encoders || [])[event.encoder - 1];
  if (!part) return;
  Object.assign(part, change);
  const item = encoderList().querySelector('li[data-encoder="' + event.encoder + '"]');
  if (item) item.textContent = partWords(part);
}

// A state as the station gave it (GET /api/batch, or the answer to a
// control): older than what the events brought already, it is left out.
function render(state) {
  if (state.version < shown.version) return;
  shown = state;
  renderTable();
  renderCounts();
  renderEncoders();
  renderJournal();
  refreshJob();
  renderStep();
  renderControls();
  // The device is the batch's while it runs: the single operations wait.
  setBusy(active());
}

export async function refreshBatch() {
  const answer = await api('GET', '/api/batch');
  if (answer.http === 200) render(answer.json);
}

// The batch's events (see the station's API), each with the next version of
// its state: a row's result and the swipe asked for change the panel in
// place; a change of state, or an event that finds one missing, asks for the
// state whole.
export function onBatchEvent(type, event) {
  if (event.version <= shown.version) return;  // in the state shown already
  if (type === 'batch') {
    if (event.state === 'finished') log('batch finished: ' + event.ended + ' (' + event.counts.summary + ')');
    refreshBatch();
    return;
  }
  if (event.version !== shown.version + 1 || !shown.rows) {
    refreshBatch();
    return;
  }
  shown.version = event.version;
  if (type === 'batch-notice') {
    log('batch: ' + event.notice);
    refreshBatch();  // the encoder's state with it
  } else if (type === 'batch-row') {
    shown.current = { row: event.row, line: event.line, step: null };
    changePart(event, { row: event.row, step: null, prompt: null, state: 'working' });
    renderStep();
  } else if (type === 'batch-swipe') {
    const prompt = event.prompt.replace(/^row \d+: /, '');
    shown.current = { row: event.row, step: event.step, prompt };
    changePart(event, { row: event.row, step: event.step, prompt, state: 'waiting for a swipe' });
    renderStep();
  } else if (type === 'batch-result') {
    changePart(event, { row: null, step: null, prompt: null, state: 'idle', counts: event.encoder_counts });
    const index = shown.rows.findIndex((row) => row.row === event.row);
    if (index < 0) return refreshBatch();
    shown.rows[index] = event;
    shown.counts = event.counts;
    shown.current = null;
    const tr = $('batch-table').querySelector('tr[data-row="' + event.row + '"]');
    if (tr) renderRow(tr, event);
    renderCounts();
    renderStep();
    if ('job' in shown) refreshJob();
    log('batch row ' + event.row + (several() ? ' at encoder ' + event.encoder : '') + ': ' + event.result + (event.detail ? ' (' + event.detail + ')' : ''));
  }
}

async function post(path, body, contentType) {
  const response = await request('POST', path, body, contentType);
  if (!response) return { ok: false, error: 'the station cannot be reached' };
  const json = await response.json().catch(() => ({ error: 'the station sent no JSON' }));
  return { ok: response.ok, error: json.error, state: json };
}

async function startWith(query, body) {
  // Each card waits the page's swipe time-out, as a single read or write does.
  const timeout = swipeTimeout();
  if (timeout !== undefined) query += '&timeout=' + timeout;
  if ($('batch-uncertain') && !$('batch-journal-choices').hidden) {
    query += '&uncertain=' + $('batch-uncertain').value;
    if ($('batch-replace').checked && !$('batch-replace').parentElement.hidden) query += '&replace=true';
  }
  const started = await post('/api/batch' + query, body, 'text/csv; charset=utf-8');
  if (!started.ok) {
    $('batch-status').textContent = 'Not started: ' + started.error;
    return;
  }
  render(started.state);
  log('batch started: ' + started.state.total + ' rows');
}

function startBatch() {
  const text = $('batch-csv').value;
  const body = opened && opened.text === text ? opened.bytes : text;
  startWith('?verify=' + $('batch-verify').checked + '&force=' + $('batch-force').checked, body);
}

// The numbered run's form as the query of POST /api/batch, with no body: the
// station makes and checks the rows.
function startNumberedRun() {
  const query = new URLSearchParams({ verify: $('batch-verify').checked, force: $('batch-force').checked });
  for (const track of [1, 2, 3]) {
    const pattern = $('batch-run-track' + track).value;
    if (pattern) query.set('track' + track, pattern);
  }
  query.set('start', $('batch-run-first').value);
  query.set('count', $('batch-run-count').value);
  if ($('batch-run-date').value) query.set('date', $('batch-run-date').value);
  startWith('?' + query.toString(), '');
}

function retryRows() {
  const rows = failedRows();
  if (rows.length) {
    startWith('?verify=' + $('batch-verify').checked + '&force=' + $('batch-force').checked + '&rows=' + ranges(rows), '');
  }
}

async function control(what) {
  const answer = await post('/api/batch/' + what, '{}', 'application/json');
  if (answer.ok) render(answer.state);
  else $('batch-status').textContent = answer.error;
}

async function saveResults() {
  const response = await request('GET', '/api/batch/results.csv');
  if (!response || !response.ok) {
    $('batch-status').textContent = 'The results could not be fetched.';
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(await response.blob());
  link.download = 'batch-results.csv';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

async function openCsvFile() {
  const file = $('batch-file').files[0];
  if (!file) return;
  // The bytes go to the station as they are, so that it names a cell that is
  // not UTF-8 rather than this page replacing it unseen.
  const bytes = await file.arrayBuffer();
  const text = new TextDecoder().decode(bytes);
  opened = { text, bytes };
  $('batch-csv').value = text;
}

// The batch panel's controls, and the running or last batch shown again.
export function setUpBatch() {
  $('batch-start').addEventListener('click', startBatch);
  $('batch-run-start').addEventListener('click', startNumberedRun);
  $('batch-pause').addEventListener('click', () => control(shown.state === 'paused' ? 'resume' : 'pause'));
  $('batch-stop').addEventListener('click', () => control('stop'));
  $('batch-save').addEventListener('click', saveResults);
  $('batch-retry').addEventListener('click', retryRows);
  $('batch-file').addEventListener('change', openCsvFile);
  onBusyChange((busy) => {
    deviceBusy = busy && !active();
    renderControls();
    // The batch holds the device whatever else set the panels free.
    if (!busy && active()) queueMicrotask(() => setBusy(true));
  });
  refreshBatch();
}
