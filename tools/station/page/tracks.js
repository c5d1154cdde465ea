// SPDX-License-Identifier: MIT
// What a write can carry, checked while the operator types, so that the page
// says at once what the station would refuse. The limits are the station's
// (GET /api/limits); the rules are the page's own copy of the library's, held
// to them by the shared tables of cases (tests/data/track_cases.json and
// hex_cases.json), which the page's test runs through the page and the station
// alike.

// Hex text, by the one grammar of every hex text of the tool, the station and
// the library (msr_parse_hex): pairs of hex digits, side by side or separated
// by runs of spaces and tabs. {bytes, problem}: problem null when it reads.
const HEX_NOT_A_DIGIT = 'is not a hex digit, a space or a tab';
const HEX_LONE_DIGIT = 'has no second digit: each byte is two hex digits';

function hexCharacter(text, offset) {
  const code = text.codePointAt(offset);
  const hex = 'U+' + code.toString(16).toUpperCase().padStart(4, '0');
  if (code > 0x20 && code < 0x7f) return "'" + text[offset] + "'";
  if (code < 0x80) return hex;
  return "'" + String.fromCodePoint(code) + "' (" + hex + ')';
}

export function parseHex(text) {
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

// The three tracks of one write, as characters or (raw) as hex text, against
// the station's limits: {ok, problem, problems (one a track), lengths, total,
// trackLimit, limit (the three together)}.
export function checkTracks(tracks, raw, limits) {
  const problems = tracks.map((text, index) => trackProblem(text, index, raw));
  const lengths = tracks.map((text) => trackLength(text, raw));
  const total = lengths.reduce((a, b) => a + b, 0);
  const trackLimit = raw ? limits.track_bytes : limits.track_characters;
  const limit = raw ? limits.write_bytes : limits.write_characters;
  lengths.forEach((length, index) => {
    if (!problems[index] && length > trackLimit) problems[index] = 'track ' + (index + 1) + ' longer than ' + trackLimit;
  });
  let problem = problems.find((p) => p) || null;
  if (!problem && total > limit) problem = 'the three tracks hold ' + total + ', more than ' + limit + ' together';
  if (!problem && total === 0) problem = 'all three tracks are empty: there is nothing to write';
  return { ok: !problem, problem, problems, lengths, total, trackLimit, limit };
}
