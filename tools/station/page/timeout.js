// SPDX-License-Identifier: MIT
// How long a card operation waits for its swipe: a setting of the page, kept
// in this browser across reloads, held to the range the station's device
// command takes (GET /api/limits). Read, write, erase and the batch all wait
// this long.
import { limits } from './station.js';

const KEY = 'tavex-swipe-timeout-s';

// Why text is not a time-out the station takes, or null when it is one.
export function swipeTimeoutProblem(text) {
  if (!limits) return 'the station has not said what time-outs it takes';
  const { min, max } = limits.timeout_s;
  const seconds = Number(text);
  if (String(text).trim() === '' || !Number.isFinite(seconds)) return '"' + text + '" is not a number of seconds';
  if (seconds < min || seconds > max) return 'a swipe time-out is from ' + min + ' to ' + max + ' seconds';
  return null;
}

// The seconds a card operation waits: the kept setting while the station
// takes it, else the station's default; undefined without the station's
// limits (the station then waits its default).
export function swipeTimeout() {
  if (!limits) return undefined;
  const kept = localStorage.getItem(KEY);
  return kept !== null && swipeTimeoutProblem(kept) === null ? Number(kept) : limits.timeout_s.default;
}

// Keeps text as the time-out when the station takes it; the problem, and
// nothing kept, otherwise.
export function keepSwipeTimeout(text) {
  const problem = swipeTimeoutProblem(text);
  if (problem === null) localStorage.setItem(KEY, String(Number(text)));
  return problem;
}
