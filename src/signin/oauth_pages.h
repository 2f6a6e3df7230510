// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The pages the loopback listener answers the browser with.
namespace OAuthPages {

// Bare fragments are enough for these short refusals, since a browser shows a heading without html
// or body tags around it. As inline constexpr variables, the pages can be included from several
// source files without clashing definitions.
inline constexpr const char *kBadRequest = "<h1>Bad Request</h1>";
inline constexpr const char *kNotFound = "<h1>Not Found</h1>";
inline constexpr const char *kMethodNotAllowed = "<h1>Method Not Allowed</h1>";
inline constexpr const char *kTooLarge = "<h1>Request Too Large</h1>";

// Fixed text that repeats neither the state received nor the one expected, so nothing from the
// request reaches the page and nothing needs escaping.
inline constexpr const char *kStateMismatch =
	"<html><body style='font-family:sans-serif;text-align:center;padding:60px'>"
	"<h1 style='color:#f44336'>Login Failed</h1>"
	"<p>Security validation failed (state mismatch). Please try again.</p></body></html>";

// Worded apart from kInvalidToken, so that the user can tell a missing token from a refused one.
inline constexpr const char *kNoToken =
	"<html><body style='font-family:sans-serif;text-align:center;padding:60px'>"
	"<h1 style='color:#f44336'>Login Failed</h1><p>No authentication token received.</p>"
	"<p>You can close this tab and try again in OBS.</p></body></html>";

// Says that a token came but does not show it: the value could hold markup, and would need
// escaping as the error text does.
inline constexpr const char *kInvalidToken =
	"<html><body style='font-family:sans-serif;text-align:center;padding:60px'>"
	"<h1 style='color:#f44336'>Login Failed</h1><p>The authentication token received is not valid.</p>"
	"<p>You can close this tab and try again in OBS.</p></body></html>";

// The escaped error text goes between the two halves.
inline constexpr const char *kErrorBefore = "<html><body style='font-family:sans-serif;text-align:center;padding:60px'>"
					    "<h1 style='color:#f44336'>Login Failed</h1><p>";
// Closes the paragraph that kErrorBefore leaves open, then the body and the document; a tag
// changed in one half must be matched in the other.
inline constexpr const char *kErrorAfter = "</p><p>You can close this tab and try again in OBS.</p></body></html>";

// Styles, drawing and script are inline, so the page names nothing else to fetch. The tick's line
// is about 22.6 units long (15.6 + 7.1), so a dash of 30 offset by 30 hides it whole; checkDraw
// moves the offset to 0, and "forwards" keeps it there, or the tick would vanish again. Browsers
// may refuse window.close() for a tab that no script opened, so the text also asks the user to
// close it.
inline constexpr const char *kSuccess =
	"<!DOCTYPE html><html><head><meta charset='utf-8'>"
	"<meta name='viewport' content='width=device-width,initial-scale=1'><title>Parlanta</title><style>"
	"@keyframes pulse{0%,100%{opacity:.4}50%{opacity:1}}"
	"@keyframes checkDraw{to{stroke-dashoffset:0}}"
	"@keyframes fadeUp{from{opacity:0;transform:translateY(10px)}to{opacity:1;transform:translateY(0)}}"
	"</style></head>"
	"<body style='margin:0;padding:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
	"background:#09090b;font-family:-apple-system,BlinkMacSystemFont,Segoe UI,Roboto,sans-serif;color:#fafafa'>"
	"<div style='text-align:center;max-width:420px;width:100%;padding:48px 32px;background:#18181b;"
	"border-radius:16px;border:1px solid #27272a;box-shadow:0 25px 50px -12px rgba(0,0,0,0.5);"
	"animation:fadeUp 0.5s ease-out'>"
	"<div style='margin-bottom:32px'><span style='font-size:20px;font-weight:700;color:#fafafa'>Parl</span>"
	"<span style='font-size:20px;font-weight:700;color:#7dd3fc'>anta</span></div>"
	"<div style='width:64px;height:64px;border-radius:50%;background:rgba(14,165,233,0.12);"
	"border:2px solid rgba(14,165,233,0.25);display:flex;align-items:center;justify-content:center;"
	"margin:0 auto 24px'>"
	"<svg width='32' height='32' viewBox='0 0 24 24' fill='none' stroke='#0ea5e9' stroke-width='2.5' "
	"stroke-linecap='round' stroke-linejoin='round'><polyline points='20 6 9 17 4 12' "
	"style='stroke-dasharray:30;stroke-dashoffset:30;animation:checkDraw 0.4s ease-out 0.3s forwards'/></svg>"
	"</div>"
	"<h1 style='font-size:24px;font-weight:700;color:#fafafa;margin:0 0 8px'>Login Successful</h1>"
	"<p style='font-size:14px;color:#a1a1aa;line-height:1.6;margin:0 0 28px'>You are now logged in to Parlanta."
	"<br>You can close this tab and return to OBS.</p>"
	"<div style='display:inline-flex;align-items:center;gap:8px;padding:8px 16px;border-radius:8px;"
	"background:rgba(14,165,233,0.08);border:1px solid rgba(14,165,233,0.15)'>"
	"<span style='width:6px;height:6px;border-radius:50%;background:#0ea5e9;"
	"animation:pulse 1.5s ease-in-out infinite'></span></div>"
	"</div><script>setTimeout(function(){window.close()},3000)</script></body></html>";

}
