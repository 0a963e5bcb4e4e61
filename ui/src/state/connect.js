// The add-account dialog's calls to the backend. Each gives the command's
// promise: the dialog shows the failures itself, by kind, and reloads the
// state (reloadAll) once an account is added.
import { api } from '../lib/api.js';

export const addCaldav = (kind, url, user, password, name) => api.addCaldav(kind, url, user, password, name);
export const addIcs = (url, name) => api.addIcs(url, name);
export const addLocalCalendar = (name) => api.addLocalCalendar(name);
export const oauthStart = (kind, texts, loginHint) => api.oauthStart(kind, texts, loginHint);
// A failure to cancel is nothing to show: the sign-in ends by itself.
export const oauthCancel = () => api.oauthCancel().catch(() => null);
// The consent link is only offered when it could be had.
export const adminConsentUrl = (email) => api.adminConsentUrl(email).catch(() => null);
export const openUrl = (url) => api.openUrl(url).catch(() => null);
