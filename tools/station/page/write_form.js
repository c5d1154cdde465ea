// SPDX-License-Identifier: MIT
// The write panel: what the tracks typed can hold, said as the operator
// types (the framing and the station's limits by the page's own check,
// tracks.js; the characters each track's bits per character record by the
// station's, POST /api/check, so that the page and the write it would send
// are held to one rule), the write itself, and a read card copied in.
import { $, element } from './dom.js';
import { onEncoderWords } from './encoders.js';
import { log } from './log.js';
import { cardOperation, isBusy, showResult, statusWords, updateBusy } from './operations.js';
import { api, limits, limitsProblem } from './station.js';
import { checkTracks } from './tracks.js';

// Nothing is shown as wrong before the operator has typed in a track or
// tried to write: an empty form is where every card begins.
let touched = false;
// The station's check of the tracks as they were when it was last asked:
// {key, answer}; answer null while it is on its way.
let stationCheck = { key: '', answer: null };

function writeTracks() { return [1, 2, 3].map((n) => $('write-t' + n).value); }

function formKey() {
  return JSON.stringify([writeTracks(), $('write-raw').checked, $('write-force').checked]);
}

// Asks the station what it would refuse of the tracks as they are now; the
// answer counts only while they still are. Raw tracks are bytes as they are,
// which the station takes whatever the settings: the page's check has them.
export async function askStation() {
  const key = formKey();
  stationCheck = { key, answer: null };
  const raw = $('write-raw').checked;
  $('write-tracks').setAttribute('aria-busy', String(!raw && limits !== null));
  if (raw || !limits) return;
  const answer = await api('POST', '/api/check', { tracks: writeTracks(), force: $('write-force').checked });
  if (stationCheck.key !== key) return;
  $('write-tracks').setAttribute('aria-busy', 'false');
  // Without an answer the write itself is still checked where it is sent.
  stationCheck.answer = answer.http === 200 ? answer.json : { ok: true, problem: null, tracks: [null, null, null] };
  updateBusy();
}

function stationAnswer() {
  return stationCheck.key === formKey() ? stationCheck.answer : null;
}

// The page's check and the station's together, shown under each track and
// for the three; the result says whether Write may be pressed.
export function writeCheck() {
  if (!limits) return writeUnchecked();
  const raw = $('write-raw').checked;
  const check = checkTracks(writeTracks(), raw, limits);
  const station = stationAnswer();
  const unit = raw ? 'bytes' : 'characters';
  const problems = check.problems.map((p, index) => p || (station && station.tracks[index]) || null);
  let problem = check.problem;
  if (!problem && station && !station.ok) problem = station.problem;
  [1, 2, 3].forEach((n, index) => {
    const info = $('write-t' + n + '-info');
    const p = problems[index];
    info.textContent = p ? 'Refused: ' + p
      : check.lengths[index] + ' of at most ' + check.trackLimit + ' ' + unit + (check.lengths[index] === 0 ? ' (not written: left as it was)' : '');
    info.className = 'info' + (p ? ' bad' : '');
  });
  // Said once: under its track when it is one track's.
  const shown = touched && problem && !problems.includes(problem);
  $('write-total').textContent = check.total + ' of at most ' + check.limit + ' ' + unit + ' together' + (shown ? ': ' + problem : '');
  $('write-total').className = 'info' + (shown ? ' bad' : '');
  return { ok: !problem, problem };
}

function writeUnchecked() {
  for (const n of [1, 2, 3]) {
    $('write-t' + n + '-info').textContent = '';
    $('write-t' + n + '-info').className = 'info';
  }
  $('write-total').textContent = 'Nothing can be written: the station has not said what a write may hold (' +
      limitsProblem + ')';
  $('write-total').className = 'info bad';
  return { ok: false, problem: 'the station has not said what a write may hold (' + limitsProblem + ')' };
}

export async function writeCard() {
  if (isBusy()) return;
  touched = true;
  const check = writeCheck();
  if (!check.ok) {
    // Pressed with a key, or before the panel caught up: the words, and nothing sent.
    showResult('write-result', { http: 400, json: { error: 'Not written: ' + check.problem + '; nothing was sent' } });
    return;
  }
  const raw = $('write-raw').checked;
  const tracks = writeTracks();
  const force = $('write-force').checked;
  const answer = await cardOperation('/api/write', { tracks, raw, force }, 'Swipe a card to write it', $('write-button'));
  let extra;
  if (answer.http === 200 && answer.json.left_as_it_was.length) {
    extra = element('p', answer.json.left_as_it_was.map((t) => 'track ' + t + ' not written: left as it was').join('; '));
  }
  showResult('write-result', answer, extra);
  log(onEncoderWords() + 'write: ' + statusWords(answer), tracks);
}

// A card read, put in the write form as it was read (as hex when it was read
// raw), ready for the next card's swipe.
export function copyToWrite(tracks, raw) {
  $('write-raw').checked = raw;
  tracks.forEach((track, index) => { $('write-t' + (index + 1)).value = track; });
  formChanged();
  $('write-button').focus();
  log('the card read was copied into the write form', tracks);
}

function formChanged() {
  touched = true;
  askStation();
  updateBusy();
}

export function setUpWriteForm() {
  for (const n of [1, 2, 3]) {
    const field = $('write-t' + n);
    field.addEventListener('input', formChanged);
    // Enter in a track writes, as a form's Enter submits.
    field.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
      event.preventDefault();
      writeCard();
    });
  }
  for (const id of ['write-raw', 'write-force']) {
    $(id).addEventListener('change', () => { askStation(); updateBusy(); });
  }
  $('write-button').addEventListener('click', writeCard);
}
