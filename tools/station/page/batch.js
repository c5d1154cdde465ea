// SPDX-License-Identifier: MIT
// The station page's batch encoding: rows from a CSV file, one card per swipe,
// each verified by a second swipe when asked, and the results as CSV.
import { $, element } from './dom.js';
import { log } from './log.js';
import { cancelOperation, cardOperation, onBusyChange, setBusy, statusWords } from './operations.js';
import { limits, limitsProblem } from './station.js';
import { checkTracks } from './tracks.js';

const batch = { rows: [], results: [], next: 0, paused: false, stopped: false };
let running = false;  // rows are being encoded: from Start or Resume to the pause or the end

function parseCsv(text) {
  const records = [];
  let record = [''];
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { record[record.length - 1] += '"'; i++; }
      else if (c === '"') quoted = false;
      else record[record.length - 1] += c;
    } else if (c === '"' && record[record.length - 1] === '') quoted = true;
    else if (c === ',') record.push('');
    else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      records.push(record);
      record = [''];
    } else record[record.length - 1] += c;
  }
  if (quoted) throw new Error('a quoted field is not closed');
  records.push(record);
  const rows = records.filter((r) => !(r.length === 1 && r[0] === ''));
  if (rows.length && rows[0].length === 3 && rows[0].every((f, i) => f.trim().toLowerCase() === 'track' + (i + 1))) rows.shift();
  return rows;
}

function setRowResult(index, result, detail) {
  batch.results[index] = { result, detail };
  const row = $('batch-table').tBodies[0].rows[index];
  row.cells[1].textContent = result;
  row.cells[1].className = result.replace(/ /g, '-');
  row.cells[2].textContent = detail;
  const done = batch.results.filter((r) => r && r.result !== 'not run').length;
  $('batch-progress').value = done;
  $('batch-status').textContent = done + ' of ' + batch.rows.length + ' rows done';
}

function startBatch() {
  let rows;
  try {
    rows = parseCsv($('batch-csv').value);
  } catch (error) {
    $('batch-status').textContent = 'The CSV does not parse: ' + error.message;
    return;
  }
  if (rows.length === 0) { $('batch-status').textContent = 'There are no rows to encode.'; return; }
  if (!limits) { $('batch-status').textContent = 'The station has not said what a write may hold: ' + limitsProblem; return; }
  Object.assign(batch, { rows, results: [], next: 0, paused: false, stopped: false });
  const body = $('batch-table').tBodies[0];
  body.textContent = '';
  rows.forEach((_, index) => {
    const tr = document.createElement('tr');
    tr.appendChild(element('td', String(index + 1)));
    tr.appendChild(element('td', 'waiting'));
    tr.appendChild(element('td', ''));
    body.appendChild(tr);
  });
  $('batch-progress').max = rows.length;
  $('batch-progress').value = 0;
  $('batch-save').disabled = true;
  runBatch();
}

async function runBatch() {
  running = true;
  setBusy(false);
  $('batch-pause').disabled = false;
  $('batch-pause').textContent = 'Pause';
  $('batch-stop').disabled = false;
  const verify = $('batch-verify').checked;
  while (batch.next < batch.rows.length && !batch.paused && !batch.stopped) {
    const index = batch.next;
    const outcome = await encodeRow(index, batch.rows[index], verify);
    setRowResult(index, outcome.result, outcome.detail);
    log('batch row ' + (index + 1) + ': ' + outcome.result + (outcome.detail ? ' (' + outcome.detail + ')' : ''), outcome.tracks);
    batch.next = index + 1;
    if (outcome.pause) {
      batch.paused = true;
      if (outcome.result === 'interrupted' || outcome.result === 'timed out') batch.next = index;  // that row again on Resume
    }
  }
  running = false;
  if (batch.stopped || batch.next >= batch.rows.length) {
    for (let i = batch.next; i < batch.rows.length; i++) if (!batch.results[i]) setRowResult(i, 'not run', 'the batch was stopped');
    $('batch-pause').disabled = true;
    $('batch-stop').disabled = true;
    $('batch-status').textContent += batch.stopped ? '; stopped' : '; finished';
  } else {
    $('batch-pause').textContent = 'Resume';
    $('batch-status').textContent += '; paused at row ' + (batch.next + 1);
  }
  $('batch-save').disabled = false;
  setBusy(false);
}

async function encodeRow(index, row, verify) {
  const label = 'row ' + (index + 1) + ' of ' + batch.rows.length;
  if (row.length > 3) return { result: 'refused', detail: 'the row has ' + row.length + ' fields; a card has 3 tracks; nothing was sent' };
  const tracks = [0, 1, 2].map((i) => row[i] || '');
  const check = checkTracks(tracks, false, limits);
  if (!check.ok) return { result: 'refused', detail: check.problem + '; nothing was sent', tracks };
  const unwritten = tracks.map((t, i) => (t === '' ? 'track ' + (i + 1) + ' not written: left as it was' : null)).filter((t) => t);
  const written = await cardOperation('/api/write', { tracks, label: label + ': write' },
      'Row ' + (index + 1) + ' of ' + batch.rows.length + ': swipe a card to write it');
  const failed = failure(written);
  if (failed) return Object.assign(failed, { tracks });
  if (!written.json.ok) return { result: 'refused', detail: 'the device refused the write: ' + statusWords(written), tracks };
  if (!verify) return { result: 'written', detail: unwritten.join('; '), tracks };
  const read = await cardOperation('/api/read', { label: label + ': verify' },
      'Row ' + (index + 1) + ': swipe the same card again to verify it');
  const readFailed = failure(read);
  if (readFailed) return Object.assign(readFailed, { tracks });
  const differing = tracks.map((t, i) => (t !== '' && t !== read.json.tracks[i] ? i + 1 : null)).filter((t) => t);
  if (differing.length === 0) return { result: 'verified', detail: unwritten.join('; '), tracks };
  return { result: 'mismatch', detail: (differing.length > 1 ? 'tracks ' : 'track ') + differing.join(', ') +
      ' read back differently' + (unwritten.length ? '; ' + unwritten.join('; ') : ''), tracks };
}

// A card operation that did not get the device's answer: the batch pauses.
function failure(answer) {
  if (answer.http === 200) return null;
  if (answer.http === 409 && answer.json.cancelled) return { result: 'interrupted', detail: answer.json.error, pause: true };
  if (answer.http === 504) return { result: 'timed out', detail: answer.json.error, pause: true };
  if (answer.http === 400) return { result: 'refused', detail: answer.json.error };
  return { result: 'device error', detail: answer.json.error, pause: true };
}

function pauseBatch() {
  if (running) {
    batch.paused = true;  // after the card in progress
    $('batch-pause').disabled = true;
    $('batch-status').textContent = 'pausing after the card in progress';
  } else if (batch.paused) {
    batch.paused = false;
    runBatch();
  }
}

function stopBatch() {
  batch.stopped = true;
  if (running) cancelOperation();
  else runBatch();
}

function csvField(text) { return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text; }

function resultsCsv() {
  const lines = ['row,result,detail'];
  batch.rows.forEach((_, index) => {
    const r = batch.results[index] || { result: 'not run', detail: '' };
    lines.push([String(index + 1), r.result, r.detail].map(csvField).join(','));
  });
  return lines.join('\r\n') + '\r\n';
}

function saveResults() {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([resultsCsv()], { type: 'text/csv' }));
  link.download = 'batch-results.csv';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

async function openCsvFile() {
  const file = $('batch-file').files[0];
  if (file) $('batch-csv').value = await file.text();
}

// The batch panel's controls: its buttons, and Start waiting while the device
// or the batch is busy.
export function setUpBatch() {
  $('batch-start').addEventListener('click', startBatch);
  $('batch-pause').addEventListener('click', pauseBatch);
  $('batch-stop').addEventListener('click', stopBatch);
  $('batch-save').addEventListener('click', saveResults);
  $('batch-file').addEventListener('change', openCsvFile);
  onBusyChange((busy) => { $('batch-start').disabled = busy || running; });
}
