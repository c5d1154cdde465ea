// SPDX-License-Identifier: MIT
// The page's link to the station that served it: the token from its own
// address fragment (never sent to any server but in the Authorization header),
// requests, the events, the limits the station says a write has, and the
// station's encoders with the one that the single operations use.

let token = '';

// The station's encoders as GET /api/encoders lists them, and the number of
// the one that read, write, erase, settings and the device panel use. With
// one encoder requests name none, as they always have.
export let encoders = [];
export let selectedEncoder = 1;

// The requests that act on one encoder and so name it when there are several.
const ENCODER_CALLS = new Set(['/api/read', '/api/write', '/api/check', '/api/erase', '/api/settings', '/api/led',
  '/api/cancel', '/api/reconnect', '/api/device', '/api/limits']);

export function selectEncoder(number) { selectedEncoder = number; }

export function severalEncoders() { return encoders.length > 1; }

export function encoderNamed(number) { return encoders.find((e) => e.encoder === number); }

// The list again; false when the station did not give it.
export async function loadEncoders() {
  const answer = await api('GET', '/api/encoders');
  if (answer.http !== 200) return false;
  encoders = answer.json.encoders;
  if (!encoderNamed(selectedEncoder) && encoders.length > 0) selectedEncoder = encoders[0].encoder;
  return true;
}

function withEncoder(method, path, body) {
  if (!severalEncoders() || !ENCODER_CALLS.has(path)) return { path, body };
  if (method === 'GET') return { path: path + '?encoder=' + selectedEncoder, body };
  return { path, body: { ...(body || {}), encoder: selectedEncoder } };
}

// The token from the address fragment, which then leaves the address bar; or
// the one this tab kept. False when there is none.
export function takeToken() {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (match) {
    token = match[1];
    sessionStorage.setItem('tavex-token', token);
    history.replaceState(null, '', location.pathname);
  } else {
    token = sessionStorage.getItem('tavex-token') || '';
  }
  return token !== '';
}

export async function api(method, givenPath, givenBody) {
  const { path, body } = withEncoder(method, givenPath, givenBody);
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

// A request whose body (a card list) or answer (a results file) is not JSON:
// the fetch Response, or null when the station cannot be reached.
export async function request(method, path, body, contentType) {
  const options = { method, headers: { Authorization: 'Bearer ' + token } };
  if (body !== undefined) {
    options.headers['Content-Type'] = contentType;
    options.body = body;
  }
  try {
    return await fetch(path, options);
  } catch (error) {
    return null;
  }
}

// What one write may hold and how long a card operation waits, as the station
// says (GET /api/limits): null until loadLimits() has them, and then
// limitsProblem empty.
export let limits = null;
export let limitsProblem = 'it has not been asked yet';

export async function loadLimits() {
  const answer = await api('GET', '/api/limits');
  if (answer.http === 200) {
    limits = answer.json;
    limitsProblem = '';
  } else {
    limitsProblem = answer.json.error;
  }
}

// Server-Sent Events read through fetch, so that the token goes in a header;
// onEvent(type, data) for each, onGone() each time the station stops
// answering, before trying again.
export async function listenForEvents(onEvent, onGone) {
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
          dispatch(buffer.slice(0, end), onEvent);
          buffer = buffer.slice(end + 2);
        }
      }
    } catch (error) {
      // the station went away; try again shortly
    }
    onGone();
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

function dispatch(text, onEvent) {
  let type = 'message';
  let data = '';
  for (const line of text.split('\n')) {
    if (line.startsWith('event: ')) type = line.slice(7);
    else if (line.startsWith('data: ')) data += line.slice(6);
  }
  if (data) onEvent(type, JSON.parse(data));
}
