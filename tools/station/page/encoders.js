// SPDX-License-Identifier: MIT
// The station's encoders when it has several: a table of them all (port,
// state, the batch row each holds, its counts), the choice of the one that
// the single-card panels use, and that encoder named under each panel's
// heading. With one encoder none of it shows: the page is as it always was.
import { $, element } from './dom.js';
import { encoderNamed, encoders, loadEncoders, selectEncoder, selectedEncoder, severalEncoders } from './station.js';

const STATE_WORDS = { ready: 'ready', busy: 'busy', 'in the batch': 'in the batch', lost: 'link lost',
  closed: 'not connected' };
// The panels that act on the chosen encoder.
const PANEL_HEADINGS = ['device-heading', 'read-heading', 'write-heading', 'erase-heading', 'settings-heading'];

let chosen = () => {};
let refreshTimer = null;
let busyNow = false;

export function encoderWords(encoder) { return 'encoder ' + encoder.encoder + ' (' + encoder.port + ')'; }

// "encoder 2: " before what the log says of an operation, with several.
export function onEncoderWords() { return severalEncoders() ? 'encoder ' + selectedEncoder + ': ' : ''; }

function stateWords(encoder) {
  let words = STATE_WORDS[encoder.state] || encoder.state;
  if (encoder.busy_with) words += ' (' + encoder.busy_with + ')';
  return words;
}

// What the batch keeps on an encoder: {row, counts: {verified: 3, ...}}, or null.
function batchWords(batch) {
  if (!batch) return ['—', '—'];
  const row = batch.row ? 'row ' + batch.row : '—';
  const counts = Object.entries(batch.counts || {}).filter(([, n]) => n > 0).map(([what, n]) => n + ' ' + what);
  return [row, counts.length ? counts.join(', ') : '—'];
}

function renderChoice() {
  const select = $('encoder-select');
  const wanted = encoders.map((e) => [String(e.encoder), encoderWords(e) + ': ' + stateWords(e)]);
  const have = [...select.options].map((o) => [o.value, o.textContent]);
  if (JSON.stringify(wanted) !== JSON.stringify(have)) {
    select.textContent = '';
    for (const [value, text] of wanted) select.appendChild(element('option', text)).value = value;
  }
  select.value = String(selectedEncoder);
  select.disabled = busyNow;
}

function renderTable() {
  const body = $('encoders-table').tBodies[0];
  body.textContent = '';
  for (const encoder of encoders) {
    const row = body.insertRow();
    const here = encoder.encoder === selectedEncoder;
    if (here) row.setAttribute('aria-current', 'true');
    row.className = here ? 'chosen' : '';
    row.dataset.encoder = encoder.encoder;
    const [batchRow, counts] = batchWords(encoder.batch);
    const port = encoder.port + (encoder.stable_name ? ' (reopened as ' + encoder.stable_name + ')' : '');
    for (const [text, kind] of [[String(encoder.encoder)], [port], [stateWords(encoder), 'state ' + encoder.state],
      [batchRow], [counts]]) {
      row.appendChild(element('td', text, kind));
    }
    const use = element('button', here ? 'in use' : 'use');
    use.type = 'button';
    use.disabled = here || busyNow;
    use.title = 'Read, write, erase and settings on ' + encoderWords(encoder);
    use.addEventListener('click', () => choose(encoder.encoder));
    row.insertCell().appendChild(use);
  }
}

function renderTags() {
  const chosenOne = encoderNamed(selectedEncoder);
  for (const id of PANEL_HEADINGS) {
    const heading = $(id);
    let tag = heading.querySelector('.encoder-tag');
    if (!severalEncoders() || !chosenOne) { if (tag) tag.remove(); continue; }
    if (!tag) tag = heading.appendChild(element('span', '', 'encoder-tag'));
    // Short, beside the heading; the port is in the list and the Device panel.
    tag.textContent = ' on encoder ' + chosenOne.encoder;
    tag.title = encoderWords(chosenOne);
  }
}

export function renderEncoders() {
  const several = severalEncoders();
  $('encoders-panel').hidden = !several;
  $('encoder-choice').hidden = !several;
  renderTags();
  if (!several) return;
  renderChoice();
  renderTable();
}

function choose(number) {
  if (busyNow || number === selectedEncoder) return;
  selectEncoder(number);
  renderEncoders();
  chosen(number);
}

// The list again shortly: many events come at once (a batch's rows).
export function refreshEncodersSoon() {
  if (refreshTimer !== null) return;
  refreshTimer = setTimeout(async () => {
    refreshTimer = null;
    if (await loadEncoders()) renderEncoders();
  }, 150);
}

// While a card operation runs, the encoder it uses stays the chosen one.
export function followBusyForEncoders(busy) {
  busyNow = busy;
  if (severalEncoders()) { renderChoice(); renderTable(); }
}

// onChosen(number) when the operator picks another encoder.
export function setUpEncoders(onChosen) {
  chosen = onChosen;
  $('encoder-select').addEventListener('change', (event) => choose(Number(event.target.value)));
}
