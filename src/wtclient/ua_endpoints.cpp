/*
 * Checks a station's security settings and picks, from a server's endpoint list, the endpoint and
 * user token it connects with. chooseEndpoint drops endpoints with another transport, an unknown
 * policy, a mode that does not suit the policy or a policy and mode the settings rule out. It then
 * asks pickToken for a login on each remaining endpoint and keeps the one with the greatest (mode,
 * policy rank, security level) tuple. chooseToken runs the same token pick alone on an endpoint
 * already chosen. When nothing fits, the WtError thrown lists the offer through describeOffer.
 */
#include "ua_endpoints.h"

#include "ua_errors.h"
#include "wtclient.h"

#include <set>
#include <tuple>

namespace wtc {

namespace {

constexpr char kBinaryTransport[] = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// Gives ModeInvalid for a name matching none of the three modes; callers treat that as an error or
// as "any mode".
uint32_t modeByName(const std::string& name)
{
    for (uint32_t m : {ModeNone, ModeSign, ModeSignAndEncrypt})
        if (name == modeName(m)) return m;
    return ModeInvalid;
}

// Only for messages: a known policy's short name, else the text after the last '#', e.g.
// "...SecurityPolicy#Basic128Rsa15" gives "Basic128Rsa15"; a URI without '#' is kept whole.
std::string shortName(const std::string& uri)
{
    if (const SecurityPolicy* p = policyByUri(uri)) return p->name;
    size_t hash = uri.rfind('#');
    return hash == std::string::npos ? uri : uri.substr(hash + 1);
}

// The token's policy for the password: its own, or the endpoint's when it names none.
const SecurityPolicy* tokenPolicyOf(const UserTokenPolicy& t, const SecurityPolicy& endpointPolicy)
{
    // Returns null for a URI this library does not know, and pickToken skips such tokens.
    return t.securityPolicyUri.empty() ? &endpointPolicy : policyByUri(t.securityPolicyUri);
}

// Picks the token for the settings' login: 0, or the cause (and in `missing` the reason) when the
// endpoint has no token for it.
int pickToken(EndpointChoice& c, const SecuritySettings& s, std::string& missing)
{
    // Anonymous wanted: the first anonymous token wins at once, with no password policy. User
    // wanted: the first user-name token whose policy encrypts wins, and the first one whose policy
    // does not is kept in `clear` as a fallback.
    const bool user = !s.userName.empty();
    const UserTokenPolicy* clear = nullptr;
    for (const UserTokenPolicy& t : c.endpoint->userTokens) {
        if (!user && t.tokenType == TokenAnonymous) {
            c.token = &t;
            c.tokenPolicy = &kPolicyNone;
            return 0;
        }
        if (!user || t.tokenType != TokenUserName) continue;
        const SecurityPolicy* p = tokenPolicyOf(t, *c.policy);
        if (!p) continue;  // a policy this library cannot encrypt with
        if (p->secure()) {
            c.token = &t;
            c.tokenPolicy = p;
            return 0;
        }
        if (!clear) clear = &t;
    }
    // A password the token leaves unencrypted may still travel inside an encrypted channel.
    if (clear && c.mode == ModeSignAndEncrypt && c.policy->secure()) {
        c.token = clear;
        c.tokenPolicy = &kPolicyNone;
        return 0;
    }
    if (clear) {
        missing = "the server would take the password unencrypted over a channel that is not encrypted";
        return WT_CAUSE_NOT_OFFERED;
    }
    // Reached when the endpoint has no token of the wanted kind at all, or only ones with policies
    // this library does not know.
    missing = user ? "the server does not accept user-name logins here"
                   : "the server does not accept anonymous logins; set user_name and password in [opc]";
    return WT_CAUSE_LOGIN;
}

}  // namespace

std::string checkSettings(const SecuritySettings& s)
{
    // Names are checked before combinations, so a misspelt policy is reported as unknown rather
    // than as a bad pairing; a deprecated name gets its own message.
    if (!s.policy.empty() && !policyByName(s.policy)) {
        if (deprecatedPolicy(s.policy))
            return "security_policy " + s.policy + " is deprecated and refused; use Basic256Sha256 or Aes128_Sha256_RsaOaep";
        return "unknown security_policy '" + s.policy + "' (Basic256Sha256, Aes128_Sha256_RsaOaep or None)";
    }
    if (!s.mode.empty() && modeByName(s.mode) == ModeInvalid)
        return "unknown security_mode '" + s.mode + "' (SignAndEncrypt, Sign or None)";
    // Mode None needs policy None exactly: mode None with the policy left out is refused as well.
    if (s.mode == "None" && s.policy != "None")
        return "security_mode None goes only with security_policy None";
    if (s.policy == "None" && !s.mode.empty() && s.mode != "None")
        return "security_policy None cannot sign or encrypt: leave security_mode out or set it to None";
    if (s.userName.empty() && !s.password.empty()) return "a password is set without a user_name";
    return {};
}

EndpointChoice chooseEndpoint(const std::vector<EndpointDescription>& offered, const SecuritySettings& s)
{
    // ModeInvalid here means the settings leave the mode open, so the mode test at the filter
    // below lets every mode through.
    const uint32_t wantedMode = s.mode.empty() ? ModeInvalid : modeByName(s.mode);
    bool securityMatched = false;
    bool onlyNoneLeft = false;
    std::string missingLogin;
    int missingCause = 0;
    EndpointChoice best;
    // Starts below every real rank, so the first usable endpoint is always taken; tuples compare
    // left to right, and on a tie the earlier endpoint stays.
    std::tuple<int, int, int> bestRank{-1, -1, -1};
    for (const EndpointDescription& e : offered) {
        // An empty transport profile is taken as binary TCP.
        if (!e.transportProfileUri.empty() && e.transportProfileUri != kBinaryTransport) continue;
        const SecurityPolicy* p = policyByUri(e.securityPolicyUri);
        if (!p) continue;
        const bool modeFits = p->secure() ? (e.securityMode == ModeSign || e.securityMode == ModeSignAndEncrypt)
                                          : e.securityMode == ModeNone;
        if (!modeFits) continue;
        // Noted so that the failure message can tell the user the server offers only None.
        if (!p->secure() && !s.noneAsked()) {
            onlyNoneLeft = true;
            continue;
        }
        if (!s.policy.empty() && s.policy != p->name) continue;
        if (wantedMode != ModeInvalid && wantedMode != e.securityMode) continue;
        // At least one endpoint passed every security filter, so a failure from here on is about
        // the login.
        securityMatched = true;

        EndpointChoice c;
        c.endpoint = &e;
        c.policy = p;
        c.mode = e.securityMode;
        std::string missing;
        if (int cause = pickToken(c, s, missing)) {
            // Only the first endpoint's login reason is kept for the message.
            if (!missingCause) {
                missingLogin = missing;
                missingCause = cause;
            }
            continue;
        }
        std::tuple<int, int, int> rank{static_cast<int>(e.securityMode), p->rank, e.securityLevel};
        if (rank > bestRank) {
            bestRank = rank;
            best = c;
        }
    }
    if (best.endpoint) return best;

    const std::string offer = "the server offers: " + describeOffer(offered);
    // Security fitted but no login did: the login's reason and cause are thrown, not
    // WT_CAUSE_NOT_OFFERED.
    if (securityMatched) throw WtError{WT_E_STATUS, missingLogin + " (" + offer + ")", missingCause};
    std::string wanted = s.policy.empty() ? std::string("a secure policy") : s.policy;
    if (!s.mode.empty()) wanted += " in mode " + s.mode;
    // This hint is given only when the settings left both policy and mode open; otherwise the
    // message names what they asked for, e.g. "Basic256Sha256 in mode Sign".
    if (onlyNoneLeft && s.policy.empty() && s.mode.empty())
        throw WtError{WT_E_STATUS,
                      "the server offers only security None; set security_policy = None in [opc] to accept it (" +
                          offer + ")",
                      WT_CAUSE_NOT_OFFERED};
    throw WtError{WT_E_STATUS, "the server does not offer " + wanted + " (" + offer + ")", WT_CAUSE_NOT_OFFERED};
}

void chooseToken(EndpointChoice& c, const SecuritySettings& s)
{
    std::string missing;
    // On success pickToken has already written the token and its policy into c; on failure c may
    // be left unchanged.
    if (int cause = pickToken(c, s, missing)) throw WtError{WT_E_STATUS, missing, cause};
}

std::string describeOffer(const std::vector<EndpointDescription>& offered)
{
    // Duplicates are dropped by their rendered text, keeping first-seen order: two Basic256Sha256
    // SignAndEncrypt endpoints with different levels show once, and None shows without a mode.
    std::set<std::string> seen;
    std::string out;
    for (const EndpointDescription& e : offered) {
        std::string one = shortName(e.securityPolicyUri);
        if (e.securityMode != ModeNone) one += std::string(" ") + modeName(e.securityMode);
        if (!seen.insert(one).second) continue;
        if (!out.empty()) out += ", ";
        out += one;
    }
    return out.empty() ? "nothing" : out;
}

}  // namespace wtc
