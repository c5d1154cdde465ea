// SPDX-License-Identifier: MIT
// The page's link to the station that served it: the token from its own
// address fragment (never sent to any server but in the Authorization header),
// requests, the events, and the limits the station says a write has.

let token = '';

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

export async function api(method, path, body) {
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
