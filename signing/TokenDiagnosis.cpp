/*
 * Works out, as a sentence for the user, why a private key named by a PKCS#11 URI could not be
 * loaded, by asking the module itself. DiagnoseTokenKey loads the module, picks a token by the
 * URI's label and goes through the possible causes in order: the module, the token, the PIN, the
 * login, the key. The first cause that applies becomes the answer, so each check may rely on the
 * earlier ones having passed. The token flags read while choosing the slot serve both the PIN
 * wording and the login message.
 */
#include "TokenDiagnosis.h"

// The PKCS#11 interface as p11-kit publishes it (with the packing Windows needs).
#include <p11-kit/pkcs11.h>

#include <cctype>
#include <optional>
#include <vector>

#include "SharedLibrary.h"

namespace QLSign {
namespace {

// An attribute of the URI's path ("token=…;object=…"), percent-decoded.
std::optional<std::string> PathAttribute(const std::string& uri, const std::string& name) {
    // Without a colon, find gives npos and adding 1 wraps to 0, so the whole string is searched.
    // For "pkcs11:token=My%20Key;object=sig?x=y" the path runs from index 7 up to the question
    // mark, and token yields "My Key".
    const std::size_t begin = uri.find(':') + 1;
    const std::size_t end = std::min(uri.find('?'), uri.size());
    for (std::size_t start = begin; start < end;) {
        // Capped at the end of the path, since the next semicolon may lie in the query part.
        std::size_t stop = std::min(uri.find(';', start), end);
        const std::string attribute = uri.substr(start, stop - start);
        if (attribute.rfind(name + "=", 0) == 0) {
            std::string value;
            for (std::size_t i = name.size() + 1; i < attribute.size(); ++i) {
                // A percent sign without two hex digits after it is kept as it stands, so stoi
                // only sees valid digits and cannot throw.
                if (attribute[i] == '%' && i + 2 < attribute.size() &&
                    std::isxdigit(static_cast<unsigned char>(attribute[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(attribute[i + 2]))) {
                    value += static_cast<char>(std::stoi(attribute.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += attribute[i];
                }
            }
            // The first attribute of that name wins. One that is present but empty gives an empty
            // string, not nullopt, and so still counts as a condition for the caller.
            return value;
        }
        // For the last attribute stop equals end, so start passes end and the loop finishes.
        start = stop + 1;
    }
    return std::nullopt;
}

// PKCS#11 pads a token label with blanks to a fixed width and does not terminate it, hence the
// explicit size. "abc" in a field of 32 bytes loses its 29 trailing blanks; a blank field becomes
// empty.
std::string Label(const CK_UTF8CHAR* padded, std::size_t size) {
    std::string label(reinterpret_cast<const char*>(padded), size);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    return label;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One session on a token, closed again. It never logs in or out: a module keeps one login
// state for all the sessions of a process, so this session shares the engine's.
class Session {
  public:
    Session(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot) : functions_(functions) {
        // PKCS#11 requires CKF_SERIAL_SESSION; without CKF_RW_SESSION beside it the session is
        // read-only, which is enough for looking up state and objects.
        if (functions_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_) !=
            CKR_OK) {
            // Open and the destructor judge by the handle alone, so a failed call must leave it
            // invalid whatever the module wrote there.
            session_ = CK_INVALID_HANDLE;
        }
    }
    ~Session() {
        if (session_ != CK_INVALID_HANDLE) functions_->C_CloseSession(session_);
    }
    // A copy would close the same handle a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Open() const { return session_ != CK_INVALID_HANDLE; }
    // Whether the process is logged in to the token as its user.
    bool LoggedIn() const {
        // A security officer's login does not count: only the two user states give access to
        // private keys.
        CK_SESSION_INFO info{};
        return functions_->C_GetSessionInfo(session_, &info) == CKR_OK &&
               (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
    }
    // An absent label or id is left out of the query and so matches any key; with both absent, one
    // private key of any name is enough.
    bool HasPrivateKey(const std::optional<std::string>& label,
                       const std::optional<std::string>& id) {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        std::vector<CK_ATTRIBUTE> query{{CKA_CLASS, &keyClass, sizeof keyClass}};
        // The query holds raw pointers into these copies, so they must live until the search has
        // begun.
        std::string labelValue = label.value_or("");
        std::string idValue = id.value_or("");
        if (label) query.push_back({CKA_LABEL, labelValue.data(), labelValue.size()});
        if (id) query.push_back({CKA_ID, idValue.data(), idValue.size()});
        if (functions_->C_FindObjectsInit(session_, query.data(),
                                          static_cast<CK_ULONG>(query.size())) != CKR_OK) {
            return false;
        }
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        CK_ULONG count = 0;
        // One handle is enough, as only the existence of a match matters.
        const CK_RV result = functions_->C_FindObjects(session_, &found, 1, &count);
        // Ends the search even when C_FindObjects failed; a session can have only one active
        // search.
        functions_->C_FindObjectsFinal(session_);
        return result == CKR_OK && count > 0;
    }

  private:
    CK_FUNCTION_LIST* functions_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

bool IsPinRefusal(CK_RV result) {
    return result == CKR_PIN_INCORRECT || result == CKR_PIN_INVALID ||
           result == CKR_PIN_LEN_RANGE || result == CKR_PIN_LOCKED || result == CKR_PIN_EXPIRED;
}

// What the token says of its PIN, worded from its flags. PKCS#11 gives no number of tries
// left: only that a wrong PIN was given since the last login, that one try is left, or none.
std::string PinRefusal(const std::string& tokenName, CK_FLAGS flags, CK_RV result) {
    // The order matters: a locked token may carry the other flags too, and the last-try flag says
    // more than the low-count flag, so the more specific one is tested first.
    if ((flags & CKF_USER_PIN_LOCKED) != 0 || result == CKR_PIN_LOCKED) {
        return tokenName + " is locked: it takes no PIN until its security officer unlocks it";
    }
    if (result == CKR_PIN_EXPIRED) return tokenName + " refused the PIN (the PIN has expired)";
    if ((flags & CKF_USER_PIN_FINAL_TRY) != 0) {
        return tokenName + " refused the PIN (1 try left before it locks)";
    }
    if ((flags & CKF_USER_PIN_COUNT_LOW) != 0) {
        return tokenName +
               " refused the PIN (it counts a wrong PIN since the last login, and does not say "
               "how many tries are left)";
    }
    return tokenName + " refused the PIN";
}

}  // namespace

// `pin` is only tested for null, its text is not used here. `moduleResult` is the module's own
// error code where one is known; without it, a PIN refusal can be told only from the locked flag.
std::string DiagnoseTokenKey(const std::string& uri, const std::string& modulePath,
                             const std::string* pin, std::optional<unsigned long> moduleResult) {
    if (modulePath.empty()) {
        return "no such private key in the token of the pkcs11 engine's default module, or the "
               "token refused the PIN (give the module as ?module-path=… to learn which)";
    }
    const SharedLibrary module(modulePath);
    if (!module.Opened()) {
        return "cannot load the PKCS#11 module " + modulePath + ": " + module.Failure();
    }
    const auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(module.Find("C_GetFunctionList"));
    CK_FUNCTION_LIST* functions = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK ||
        functions == nullptr) {
        return "the PKCS#11 module " + modulePath +
               " is not a PKCS#11 module (no C_GetFunctionList)";
    }
    // The engine has initialized the same module in this process already, most likely.
    const CK_RV initialized = functions->C_Initialize(nullptr);
    if (initialized != CKR_OK && initialized != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return "the PKCS#11 module " + modulePath + " does not start (error " +
               std::to_string(initialized) + ")";
    }
    // Finalizes only if the C_Initialize above was the one that took effect. Otherwise the
    // module's state belongs to another user in this process, whose sessions and login C_Finalize
    // would end. Returns from here on go through this.
    const auto finish = [&](std::string reason) {
        if (initialized == CKR_OK) functions->C_Finalize(nullptr);
        return reason;
    };

    // Asked twice, as PKCS#11 intends: a null list yields the count, then the list is filled.
    // CK_TRUE limits it to slots with a token present.
    CK_ULONG slotCount = 0;
    functions->C_GetSlotList(CK_TRUE, nullptr, &slotCount);
    std::vector<CK_SLOT_ID> slots(slotCount);
    if (slotCount != 0 && functions->C_GetSlotList(CK_TRUE, slots.data(), &slotCount) != CKR_OK) {
        slots.clear();
    }
    slots.resize(slotCount);
    const std::optional<std::string> token = PathAttribute(uri, "token");
    std::optional<CK_SLOT_ID> chosen;
    CK_FLAGS flags = 0;
    std::string present;
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (functions->C_GetTokenInfo(slot, &info) != CKR_OK ||
            (info.flags & CKF_TOKEN_INITIALIZED) == 0) {
            continue;
        }
        const std::string label = Label(info.label, sizeof info.label);
        present += (present.empty() ? "" : ", ") + Quoted(label);
        // The first match wins if labels repeat; a URI without a token attribute takes the first
        // initialized token. The loop goes on after that so that `present` names them all for the
        // message.
        if (!chosen && (!token || label == *token)) {
            chosen = slot;
            flags = info.flags;
        }
    }
    if (!chosen) {
        return finish(token ? "no token labelled " + Quoted(*token) + " (tokens: " +
                                  (present.empty() ? std::string("none") : present) + ")"
                            : std::string("the module has no token"));
    }
    const std::string tokenName = token ? "the token " + Quoted(*token) : std::string("the token");
    const CK_RV result = moduleResult.value_or(CKR_OK);
    // The low-count and last-try flags alone do not lead here, since they may stem from an earlier
    // attempt; they only refine the wording once a refusal is known.
    if ((flags & CKF_USER_PIN_LOCKED) != 0 || IsPinRefusal(result)) {
        return finish(PinRefusal(tokenName, flags, result));
    }
    if (pin == nullptr) {
        return finish("no PIN for " + tokenName +
                      " (give pin-value in the URI or QLSIGN_PKCS11_PIN)");
    }
    Session session(functions, *chosen);
    if (!session.Open()) return finish("cannot open a session with " + tokenName);
    if (!session.LoggedIn()) {
        // The engine did not get as far as a login, or kept the module's answer to itself.
        return finish("the pkcs11 engine did not log in to " + tokenName +
                      (moduleResult ? " (the module answered error " + std::to_string(result) + ")"
                                    : std::string(" and did not say why")) +
                      ((flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY)) != 0
                           ? "; the token has had a wrong PIN since its last login"
                           : ""));
    }
    const std::optional<std::string> object = PathAttribute(uri, "object");
    const std::optional<std::string> id = PathAttribute(uri, "id");
    // Asked only once logged in, because a token hides private objects from a session without a
    // login and the key would wrongly seem absent.
    if (!session.HasPrivateKey(object, id)) {
        return finish("no private key" + (object ? " labelled " + Quoted(*object) : "") +
                      (id ? std::string(" of the given id") : "") + " in " + tokenName);
    }
    return finish(tokenName + " holds the key, but the pkcs11 engine could not load it");
}

}  // namespace QLSign
