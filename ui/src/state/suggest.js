// The suggestion box's two commands, invoked by name (they are not part of
// the command facade): what the dialog shows about the application, and
// sending one suggestion, which answers "sent" or "queued".
import { invoke } from '../lib/bridge.js';
import { i18n } from '../i18n/i18n.svelte.js';
import { suggestionRequest } from '../lib/suggest.js';

export const suggestInfo = () => invoke('suggest_info');

export const sendSuggestion = (kind, text, email) =>
  invoke('suggest_send', { req: suggestionRequest(kind, text, email, i18n.lang) });
