// Which of a server's endpoints the station uses, and with which login, given its security settings.
// Pure: the endpoints come from GetEndpoints (or CreateSession), the settings from the caller.
#pragma once

#include "ua_codec.h"
#include "ua_secure.h"

#include <string>
#include <vector>

namespace wtc {

// The station's security settings, as WTSetSecurity took them. Empty texts are "not set".
struct SecuritySettings {
    std::string policy;    // "None", "Basic256Sha256", "Aes128_Sha256_RsaOaep"
    std::string mode;      // "None", "Sign", "SignAndEncrypt"
    std::string userName;  // empty: anonymous
    std::string password;
    std::string pkiDir;
    std::string problem;   // why the settings cannot be used; empty when they can

    bool noneAsked() const { return policy == "None"; }
};

// Why settings cannot be used ("" when they can): unknown or deprecated names, a mode that does not
// go with the policy, a password without a user.
std::string checkSettings(const SecuritySettings& s);

struct EndpointChoice {
    const EndpointDescription* endpoint = nullptr;
    const SecurityPolicy* policy = &kPolicyNone;
    uint32_t mode = ModeNone;
    const UserTokenPolicy* token = nullptr;
    const SecurityPolicy* tokenPolicy = &kPolicyNone;  // what the login's password is encrypted with
};

// The endpoint to use. Of those the settings allow and that offer the settings' login, the one
// that encrypts ranks first, then the policy with the longer key, then the server's own security
// level. None is chosen only when the settings name it. Throws WtError with cause
// WT_CAUSE_NOT_OFFERED when nothing the settings allow is offered, WT_CAUSE_LOGIN when the login
// (a user, or anonymous) is not.
EndpointChoice chooseEndpoint(const std::vector<EndpointDescription>& offered, const SecuritySettings& s);

// The login of the settings on one endpoint already chosen (an unsecured channel's, whose token
// policy may still ask for the password to be encrypted). Throws as chooseEndpoint.
void chooseToken(EndpointChoice& c, const SecuritySettings& s);

// "Basic256Sha256 SignAndEncrypt, Aes128_Sha256_RsaOaep Sign": what a server offers, for messages.
std::string describeOffer(const std::vector<EndpointDescription>& offered);

}  // namespace wtc
