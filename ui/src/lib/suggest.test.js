import { describe, expect, test } from 'vitest';
import { failureMessage, isAddress, refusal, suggestionRequest } from './suggest.js';

describe('the suggestion dialog', () => {
  test.each([
    ['two characters', 'ab', '', 'sg_tooShort'],
    ['spaces around two characters', '   ab  ', '', 'sg_tooShort'],
    ['two wide characters', '😀😀', '', 'sg_tooShort'],
    ['three characters', 'abc', '', null],
    ['text before e-mail', 'ab', 'nope', 'sg_tooShort'],
    ['a blank e-mail is none', 'abc', '   ', null],
    ['an address', 'abc', ' me@example.org ', null],
    ['a one-character last label', 'abc', 'me@example.o', 'sg_badEmail'],
    ['no dot', 'abc', 'me@example', 'sg_badEmail'],
    ['nothing before @', 'abc', '@example.org', 'sg_badEmail'],
    ['a blank inside', 'abc', 'me x@example.org', 'sg_badEmail'],
    ['a comma', 'abc', 'me,x@example.org', 'sg_badEmail'],
  ])('%s', (_, text, email, key) => {
    expect(refusal(text, email)).toBe(key);
  });

  test('the address pattern counts 64 characters before the @', () => {
    expect(isAddress(`${'a'.repeat(64)}@x.org`)).toBe(true);
    expect(isAddress(`${'a'.repeat(65)}@x.org`)).toBe(false);
    expect(isAddress('me@sub.example.org')).toBe(true);
  });

  test('the request is trimmed, a blank e-mail null, Spanish of Spain es-ES', () => {
    expect(suggestionRequest('fallo', '  it broke ', '  ', 'es'))
      .toEqual({ kind: 'fallo', text: 'it broke', email: null, lang: 'es-ES' });
    for (const lang of ['es-MX', 'pt-BR', 'en']) {
      expect(suggestionRequest('sugerencia', 'abc', ' me@example.org', lang))
        .toEqual({ kind: 'sugerencia', text: 'abc', email: 'me@example.org', lang });
    }
  });

  test('the backend’s refusals: two as the dialog’s texts, the rest as they are', () => {
    expect(failureMessage('bad_email')).toEqual({ key: 'sg_badEmail' });
    expect(failureMessage('too_short')).toEqual({ key: 'sg_tooShort' });
    expect(failureMessage('too_long')).toEqual({ text: 'too_long' });
    expect(failureMessage('bad_kind')).toEqual({ text: 'bad_kind' });
    expect(failureMessage('suggestions/outbox.tmp: Permission denied (os error 13)').text).toMatch('outbox.tmp');
  });
});
