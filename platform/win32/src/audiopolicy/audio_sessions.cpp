// The simulated audio sessions behind <audiopolicy.h>.
//
// Sessions are shared state records held per endpoint id; the COM objects handed to the product
// point at those records, so levels set "as another program" are seen at once. One mutex guards
// every record and the endpoint lists.
#include <audiopolicy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sim/activators.h>
#include <sim/audio_sessions.h>
#include <sim/com_object.h>
#include <sim/faults.h>
#include <sim/win32.h>

#include "internal/durable_json.h"
#include "internal/durable_state.h"
#include "internal/endpoint_world.h"

namespace sim::win32 {
namespace {

// Works out to 0x88890004, the value of AUDCLNT_E_DEVICE_INVALIDATED.
constexpr HRESULT kDeviceInvalidated = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_AUDCLNT, 0x004);
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108L);  // RPC_E_DISCONNECTED

// One session's state, owned jointly by its endpoint's list and the control objects made for it. A
// control can therefore still answer after the session has left the list.
struct SessionRecord {
    AudioSession session;
    // Repeats the key of the list that holds the record, so the list can be found from the record,
    // and usable() can check the endpoint without a search.
    std::u16string endpoint_id;
    // Goes from false to true and never back. It is set when the session is removed or a durable
    // load replaces the lists, and GetState then reports the session as expired.
    bool removed = false;
    // One entry for each SetAllVolumes call that succeeded while the call log was on.
    // SetChannelVolume adds nothing here.
    std::vector<std::vector<float>> set_calls;
};

struct SessionWorld {
    std::mutex mutex;
    // Endpoint id to its sessions in enumeration order.
    std::map<std::u16string, std::vector<std::shared_ptr<SessionRecord>>>
        endpoints;  // GUARDED_BY(mutex)
    // Objects made in an earlier generation are disconnected.
    unsigned generation = 0;  // GUARDED_BY(mutex)

    // The caller must hold the mutex. Searches the endpoints one after another and returns the
    // first match; instance identifiers are unique across all endpoints because add_audio_session
    // replaces a duplicate and load_sessions rejects one. The result is a copy of the shared_ptr,
    // so the record survives being erased from its list.
    std::shared_ptr<SessionRecord> find(const std::u16string& instance) {
        for (auto& [endpoint, sessions] : endpoints) {
            for (auto& record : sessions) {
                if (record->session.instance_identifier == instance) {
                    return record;
                }
            }
        }
        return nullptr;
    }
};

SessionWorld& world() {
    static SessionWorld instance;
    return instance;
}

// Empties the lists but leaves the generation number alone, so a reset by itself does not make
// existing objects report a disconnect.
const ResetHook reset_sessions{[] {
    SessionWorld& w = world();
    std::lock_guard lock(w.mutex);
    w.endpoints.clear();
}};

// An unknown id and a known endpoint in any other state both count as not active. usable() calls
// this with the world's mutex held, so endpoint_by_id must not lead back into code that locks that
// mutex.
bool endpoint_is_active(const std::u16string& endpoint_id) {
    const auto endpoint = internal::endpoint_by_id(endpoint_id);
    return endpoint && endpoint->state == DEVICE_STATE_ACTIVE;
}

// Joins the levels with commas for the call log: {0.5, 1} becomes "0.5,1", and a count of zero
// gives an empty string. Reads exactly count floats.
std::string levels_text(UINT32 count, const float* levels) {
    std::ostringstream text;
    for (UINT32 i = 0; i < count; ++i) {
        text << (i > 0 ? "," : "") << levels[i];
    }
    return text.str();
}

// Copies the text into memory that the caller must release with CoTaskMemFree. The size counts the
// terminating zero and is in bytes: three characters need 4 * 2 = 8. When the allocation fails,
// the output is left as it was.
HRESULT copy_task_string(const std::u16string& text, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *out = copy;
    return S_OK;
}

// The client's handle on one session. It stores no levels or state of its own; the simulated
// getters and setters go through with_session to the shared record, so two controls for the same
// session see each other's changes immediately.
class SimSessionControl : public ComObject<IAudioSessionControl2, IChannelAudioVolume> {
  public:
    SimSessionControl(std::shared_ptr<SessionRecord> record, unsigned generation)
        : record_(std::move(record)), generation_(generation) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        // Only these two interfaces have a fault name. A query for any other id skips the
        // injection and goes straight to the base class.
        const char* fault = riid == IID_IChannelAudioVolume ? "QueryInterface(IChannelAudioVolume)"
                            : riid == IID_IAudioSessionControl2
                                ? "QueryInterface(IAudioSessionControl2)"
                                : nullptr;
        HRESULT hr;
        if (fault != nullptr && injected(fault, ppvObject, &hr)) {
            return hr;
        }
        return ComObject::QueryInterface(riid, ppvObject);
    }
    using IUnknown::QueryInterface;

    // IAudioSessionControl
    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* pRetVal) override {
        if (const HRESULT hr = injected_failure("IAudioSessionControl::GetState"); FAILED(hr)) {
            return hr;
        }
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        // Removal outranks the stored state: a session that was active when it was removed reads
        // as expired. The generation and endpoint checks in with_session still come first and can
        // fail the call.
        return with_session([&](SessionRecord& record) -> HRESULT {
            *pRetVal = record.removed ? AudioSessionStateExpired : record.session.state;
            return S_OK;
        });
    }

    // Not simulated: display name, icon, grouping and session notifications.
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
        return E_NOTIMPL;
    }

    // IAudioSessionControl2
    HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* pRetVal) override {
        // The pointer to member tells identifier() which string to copy, so both identifier
        // getters share one path for faults, locking and allocation.
        return identifier("IAudioSessionControl2::GetSessionIdentifier",
                          &AudioSession::session_identifier, pRetVal);
    }
    HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* pRetVal) override {
        return identifier("IAudioSessionControl2::GetSessionInstanceIdentifier",
                          &AudioSession::instance_identifier, pRetVal);
    }
    HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pRetVal) override {
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        return with_session([&](SessionRecord& record) -> HRESULT {
            *pRetVal = record.session.process_id;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL) override { return E_NOTIMPL; }

    // IChannelAudioVolume
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT32* pdwCount) override {
        if (const HRESULT hr = injected_failure("IChannelAudioVolume::GetChannelCount");
            FAILED(hr)) {
            return hr;
        }
        if (pdwCount == nullptr) {
            return E_POINTER;
        }
        return with_session([&](SessionRecord& record) -> HRESULT {
            *pdwCount = static_cast<UINT32>(record.session.levels.size());
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetChannelVolume(UINT32 dwIndex, const float fLevel,
                                               LPCGUID EventContext) override {
        return changing_session([&](SessionRecord& record) -> HRESULT {
            std::vector<float>& levels = record.session.levels;
            // The range test is written as "not inside" so that NaN is refused too: both
            // comparisons are false for NaN, and the negation makes the condition true. The index
            // starts at zero, so a session with two levels accepts 0 and 1.
            if (dwIndex >= levels.size() || !(fLevel >= 0.0f && fLevel <= 1.0f)) {
                return E_INVALIDARG;
            }
            levels[dwIndex] = fLevel;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetChannelVolume(UINT32 dwIndex, float* pfLevel) override {
        if (pfLevel == nullptr) {
            return E_POINTER;
        }
        return with_session([&](SessionRecord& record) -> HRESULT {
            if (dwIndex >= record.session.levels.size()) {
                return E_INVALIDARG;
            }
            *pfLevel = record.session.levels[dwIndex];
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetAllVolumes(UINT32 dwCount, const float* pfVolumes,
                                            LPCGUID EventContext) override {
        // Built before the null check so that an injected failure is logged with its levels, hence
        // the separate guard here. The text covers dwCount floats, so the caller's array must
        // really hold that many, even if the count is rejected below.
        const std::string detail = pfVolumes != nullptr ? levels_text(dwCount, pfVolumes) : "";
        if (const HRESULT hr = injected_failure("IChannelAudioVolume::SetAllVolumes", detail);
            FAILED(hr)) {
            return hr;
        }
        if (pfVolumes == nullptr) {
            return E_POINTER;
        }
        return changing_session([&](SessionRecord& record) -> HRESULT {
            std::vector<float>& levels = record.session.levels;
            // The count must match the session's channels exactly; a partial update is not
            // accepted.
            if (dwCount != levels.size()) {
                return E_INVALIDARG;
            }
            // All levels are checked before the first is stored, so one bad level leaves the
            // session unchanged. NaN fails the comparisons and is refused as well.
            const bool in_range = std::all_of(pfVolumes, pfVolumes + dwCount, [](float level) {
                return level >= 0.0f && level <= 1.0f;
            });
            if (!in_range) {
                return E_INVALIDARG;
            }
            levels.assign(pfVolumes, pfVolumes + dwCount);
            if (call_log_on()) {  // a log for tests, like the call log
                // Runs inside with_session, so the log entry is added under the same lock as the
                // change, and the entries keep the order in which the changes took effect.
                record.set_calls.push_back(levels);
            }
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetAllVolumes(UINT32 dwCount, float* pfVolumes) override {
        if (const HRESULT hr = injected_failure("IChannelAudioVolume::GetAllVolumes"); FAILED(hr)) {
            return hr;
        }
        if (pfVolumes == nullptr) {
            return E_POINTER;
        }
        return with_session([&](SessionRecord& record) -> HRESULT {
            const std::vector<float>& levels = record.session.levels;
            // As in SetAllVolumes, the count must be exact. Nothing is written to the caller's
            // array unless it matches.
            if (dwCount != levels.size()) {
                return E_INVALIDARG;
            }
            std::copy(levels.begin(), levels.end(), pfVolumes);
            return S_OK;
        });
    }

  protected:
    // IAudioSessionControl is a base of IAudioSessionControl2 and is not in the class's own
    // interface list, so a request for it is answered here.
    void* QueryExtraInterface(REFIID riid) override {
        if (riid == IID_IAudioSessionControl) {
            return static_cast<IAudioSessionControl*>(static_cast<IAudioSessionControl2*>(this));
        }
        return nullptr;
    }

  private:
    // Runs `operation` on the session under the world's lock, unless this object can no longer
    // reach its session.
    template <class Operation>
    HRESULT with_session(Operation operation) {
        // Held for the whole operation. The mutex is not recursive, so an operation must not call
        // a function of this file that locks the world again.
        std::lock_guard lock(world().mutex);
        if (const HRESULT hr = usable(); FAILED(hr)) {
            return hr;
        }
        return operation(*record_);
    }

    // with_session for a change of the session's levels: a change that succeeds is committed to
    // the world's durable state before the call returns.
    template <class Operation>
    HRESULT changing_session(Operation operation) {
        // with_session has released the mutex by the time it returns, so the notification goes out
        // unlocked; save_sessions needs the same mutex. A failed change sends no notification.
        const HRESULT hr = with_session(operation);
        if (SUCCEEDED(hr)) {
            internal::durable_state_changed();
        }
        return hr;
    }

    // REQUIRES: world().mutex held.
    HRESULT usable() const {
        // Checked before the endpoint, so a disconnected client gets this error even if its device
        // is gone too. An object made in generation 0 fails from the first disconnect on, because
        // the world is then at 1.
        if (generation_ != world().generation) {
            return kDisconnected;
        }
        // Asked anew on each call, so an object whose endpoint is inactive works again once the
        // endpoint becomes active.
        return endpoint_is_active(record_->endpoint_id) ? S_OK : kDeviceInvalidated;
    }

    // The output is cleared first, so a failure, injected or not, leaves the caller with a null
    // string. A null out is reported last, by copy_task_string, and so only if the session could
    // be reached.
    HRESULT identifier(const char* function, std::u16string AudioSession::*field, LPWSTR* out) {
        if (out != nullptr) {
            *out = nullptr;
        }
        if (const HRESULT hr = injected_failure(function); FAILED(hr)) {
            return hr;
        }
        std::u16string text;
        const HRESULT hr = with_session([&](SessionRecord& record) -> HRESULT {
            // Takes a copy under the lock; the COM allocation then happens after the lock is
            // released.
            text = record.session.*field;
            return S_OK;
        });
        return FAILED(hr) ? hr : copy_task_string(text, out);
    }

    std::shared_ptr<SessionRecord> record_;
    unsigned generation_;
};

// Walks a list fixed when the enumerator was made. Sessions added later do not appear, and
// sessions removed later keep their index, though their controls report them as expired. The list
// never changes, so no lock is needed to read it.
class SimSessionEnumerator : public ComObject<IAudioSessionEnumerator> {
  public:
    SimSessionEnumerator(std::vector<std::shared_ptr<SessionRecord>> sessions, unsigned generation)
        : sessions_(std::move(sessions)), generation_(generation) {}

    HRESULT STDMETHODCALLTYPE GetCount(int* SessionCount) override {
        if (const HRESULT hr = injected_failure("IAudioSessionEnumerator::GetCount"); FAILED(hr)) {
            return hr;
        }
        if (SessionCount == nullptr) {
            return E_POINTER;
        }
        *SessionCount = static_cast<int>(sessions_.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetSession(int SessionCount,
                                         IAudioSessionControl** Session) override {
        HRESULT hr;
        if (injected("IAudioSessionEnumerator::GetSession", Session, &hr)) {
            return hr;
        }
        if (Session == nullptr) {
            return E_POINTER;
        }
        *Session = nullptr;
        // The argument serves as a zero-based index, despite its name. The sign is tested first
        // because the cast would turn a negative number into a huge unsigned one.
        if (SessionCount < 0 || static_cast<std::size_t>(SessionCount) >= sessions_.size()) {
            return E_INVALIDARG;
        }
        // Each call makes a new control over the shared record. It inherits the enumerator's
        // generation and not the current one, so controls taken from an enumerator made before a
        // disconnect are disconnected as well.
        auto* control = make_com<SimSessionControl>(sessions_[SessionCount], generation_);
        *Session = static_cast<IAudioSessionControl*>(static_cast<IAudioSessionControl2*>(control));
        return S_OK;
    }

  private:
    std::vector<std::shared_ptr<SessionRecord>> sessions_;
    unsigned generation_;
};

// Holds just the endpoint id, and no generation. After a disconnect an existing manager can
// therefore still hand out an enumerator, and that one belongs to the new generation.
class SimSessionManager : public ComObject<IAudioSessionManager2> {
  public:
    explicit SimSessionManager(std::u16string endpoint_id) : endpoint_id_(std::move(endpoint_id)) {}

    HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** SessionEnum) override {
        HRESULT hr;
        if (injected("IAudioSessionManager2::GetSessionEnumerator", SessionEnum, &hr)) {
            return hr;
        }
        if (SessionEnum == nullptr) {
            return E_POINTER;
        }
        *SessionEnum = nullptr;
        if (!endpoint_is_active(endpoint_id_)) {
            return kDeviceInvalidated;
        }
        SessionWorld& w = world();
        std::vector<std::shared_ptr<SessionRecord>> sessions;
        unsigned generation;
        {
            std::lock_guard lock(w.mutex);
            // The list and the generation are read under one lock, so they belong to the same
            // moment. operator[] adds an empty list for an endpoint without sessions; the caller
            // then gets an enumerator with a count of zero, and a later save writes that endpoint
            // with an empty array.
            sessions = w.endpoints[endpoint_id_];
            generation = w.generation;
        }
        *SessionEnum = make_com<SimSessionEnumerator>(std::move(sessions), generation);
        return S_OK;
    }

    // Not simulated: sessions by GUID and session or ducking notifications.
    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD,
                                                     IAudioSessionControl** out) override {
        return NotSimulated(out);
    }
    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD,
                                                   ISimpleAudioVolume** out) override {
        return NotSimulated(out);
    }
    HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR,
                                                       IAudioVolumeDuckNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
        return E_NOTIMPL;
    }

  protected:
    // Answers for the base interface IAudioSessionManager, since the class lists only
    // IAudioSessionManager2.
    void* QueryExtraInterface(REFIID riid) override {
        if (riid == IID_IAudioSessionManager) {
            return static_cast<IAudioSessionManager*>(this);
        }
        return nullptr;
    }

  private:
    template <class I>
    static HRESULT NotSimulated(I** out) {
        // COM callers expect a null output when a call fails, so the pointer is cleared whenever
        // there is one.
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }

    std::u16string endpoint_id_;
};

// Durable state: [{"endpoint", "sessions": [{"session_identifier", "instance_identifier",
// "state", "levels", "process_id"}]}], each endpoint's sessions in enumeration order.
nlohmann::json save_sessions() {
    SessionWorld& w = world();
    // Held until the JSON is complete, so the result shows all endpoints at one moment. The
    // removed flag, the set-call log and the generation are not written: they describe the running
    // process, not the sessions.
    std::lock_guard lock(w.mutex);
    nlohmann::json saved = nlohmann::json::array();
    for (const auto& [endpoint, records] : w.endpoints) {
        nlohmann::json sessions = nlohmann::json::array();
        for (const auto& record : records) {
            const AudioSession& session = record->session;
            nlohmann::json levels = nlohmann::json::array();
            for (float level : session.levels) {
                levels.push_back(internal::float_to_json(level));
            }
            sessions.push_back(
                {{"session_identifier", internal::wide_to_json(session.session_identifier)},
                 {"instance_identifier", internal::wide_to_json(session.instance_identifier)},
                 {"state", static_cast<int>(session.state)},
                 {"levels", std::move(levels)},
                 {"process_id", session.process_id}});
        }
        saved.push_back(
            {{"endpoint", internal::wide_to_json(endpoint)}, {"sessions", std::move(sessions)}});
    }
    return saved;
}

std::function<void()> load_sessions(const nlohmann::json& saved) {
    // Built apart from the live world. Each check that can throw runs while this map is being
    // filled, so bad input leaves the current sessions as they are.
    std::map<std::u16string, std::vector<std::shared_ptr<SessionRecord>>> endpoints;
    // Collected across all endpoints, because find() searches by instance identifier alone and two
    // sessions with the same one could not be told apart.
    std::vector<std::u16string> instances;
    for (const nlohmann::json& entry : internal::array_from_json(saved)) {
        const std::u16string endpoint =
            internal::wide_from_json(internal::member(entry, "endpoint"));
        for (const nlohmann::json& item :
             internal::array_from_json(internal::member(entry, "sessions"))) {
            auto record = std::make_shared<SessionRecord>();
            record->endpoint_id = endpoint;
            AudioSession& session = record->session;
            session.session_identifier =
                internal::wide_from_json(internal::member(item, "session_identifier"));
            session.instance_identifier =
                internal::wide_from_json(internal::member(item, "instance_identifier"));
            const std::uint32_t state = internal::u32_from_json(internal::member(item, "state"));
            // AudioSessionStateExpired is 2, the highest session state, so 0, 1 and 2 pass and 3
            // throws. The check must come before the cast to the enum.
            if (state > AudioSessionStateExpired) {
                throw internal::DurableStateError("a session's state is not a session state");
            }
            session.state = static_cast<AudioSessionState>(state);
            for (const nlohmann::json& level :
                 internal::array_from_json(internal::member(item, "levels"))) {
                session.levels.push_back(internal::float_from_json(level));
            }
            session.process_id = internal::u32_from_json(internal::member(item, "process_id"));
            if (std::find(instances.begin(), instances.end(), session.instance_identifier) !=
                instances.end()) {
                throw internal::DurableStateError("two sessions have one instance identifier");
            }
            instances.push_back(session.instance_identifier);
            // Appending keeps the saved order, which is the order clients see when they enumerate.
            endpoints[endpoint].push_back(std::move(record));
        }
    }
    return [endpoints = std::move(endpoints)] {
        SessionWorld& w = world();
        std::lock_guard lock(w.mutex);
        // The old records are marked before the lists are replaced, since afterwards they could no
        // longer be reached from here. The generation stays the same, so old controls report an
        // expired session and not a disconnect.
        for (auto& [endpoint, records] : w.endpoints) {
            for (auto& record : records) {
                record->removed = true;  // objects handed out before the load see it expired
            }
        }
        w.endpoints = endpoints;
    };
}

const internal::DurableFacet durable_sessions{"audio_sessions", &save_sessions, &load_sessions};

// The result travels as void*, so it has to be cast to exactly the interface that was asked for;
// the caller will treat the raw pointer as an IAudioSessionManager2.
const ActivatorRegistration session_manager{
    IID_IAudioSessionManager2,
    [](const std::u16string& endpoint_id, DWORD, PROPVARIANT*, void** out) -> HRESULT {
        *out = static_cast<IAudioSessionManager2*>(make_com<SimSessionManager>(endpoint_id));
        return S_OK;
    }};

}  // namespace

// Adds the session at the end of its endpoint's list. An earlier session with the same instance
// identifier is taken out first, even if it was on another endpoint, and this is what keeps the
// identifiers unique.
void add_audio_session(const std::u16string& endpoint_id, AudioSession session) {
    {
        SessionWorld& w = world();
        std::lock_guard lock(w.mutex);
        // The lookup needs the identifier and so must come before the session is moved into the
        // new record. The local shared_ptr keeps the old record alive while it is erased.
        if (auto existing = w.find(session.instance_identifier)) {
            auto& old_list = w.endpoints[existing->endpoint_id];
            old_list.erase(std::find(old_list.begin(), old_list.end(), existing));
        }
        auto record = std::make_shared<SessionRecord>();
        record->session = std::move(session);
        record->endpoint_id = endpoint_id;
        w.endpoints[endpoint_id].push_back(std::move(record));
    }
    // Called outside the block above so that the mutex is already free, because save_sessions
    // locks it. The setters below are built the same way.
    internal::durable_state_changed();
}

void remove_audio_session(const std::u16string& instance_identifier) {
    {
        SessionWorld& w = world();
        std::lock_guard lock(w.mutex);
        if (auto record = w.find(instance_identifier)) {
            // The flag is set before the record leaves the list, because controls still holding it
            // have no other way to learn of the removal.
            record->removed = true;
            auto& list = w.endpoints[record->endpoint_id];
            list.erase(std::find(list.begin(), list.end(), record));
        }
    }
    internal::durable_state_changed();
}

// An unknown identifier is ignored without an error, though the change notification is still sent.
// A removed session counts as unknown, since it is no longer in any list.
void set_audio_session_state(const std::u16string& instance_identifier, AudioSessionState state) {
    {
        SessionWorld& w = world();
        std::lock_guard lock(w.mutex);
        if (auto record = w.find(instance_identifier)) {
            record->session.state = state;
        }
    }
    internal::durable_state_changed();
}

void set_audio_session_levels(const std::u16string& instance_identifier,
                              std::vector<float> levels) {
    {
        SessionWorld& w = world();
        std::lock_guard lock(w.mutex);
        if (auto record = w.find(instance_identifier)) {
            // Replaces the whole vector, so this can also change the number of channels: after a
            // call with six levels, GetChannelCount returns 6 and SetAllVolumes accepts only a
            // count of 6.
            record->session.levels = std::move(levels);
        }
    }
    internal::durable_state_changed();
}

std::optional<AudioSession> find_audio_session(const std::u16string& instance_identifier) {
    SessionWorld& w = world();
    std::lock_guard lock(w.mutex);
    if (auto record = w.find(instance_identifier)) {
        // Returns a copy made under the lock, so the caller's value does not follow later changes.
        return record->session;
    }
    return std::nullopt;
}

// The log belongs to the record, so adding a session again under the same identifier starts with
// an empty one. An empty result can mean an unknown session or one without logged calls.
std::vector<std::vector<float>> audio_session_set_calls(const std::u16string& instance_identifier) {
    SessionWorld& w = world();
    std::lock_guard lock(w.mutex);
    if (auto record = w.find(instance_identifier)) {
        return record->set_calls;
    }
    return {};
}

void disconnect_audio_session_clients() {
    SessionWorld& w = world();
    std::lock_guard lock(w.mutex);
    // Moving to a new generation cuts off the existing controls, and those still to come from
    // existing enumerators, without touching the records. The sessions stay listed, and a client
    // that enumerates again gets working objects. The number is not part of the durable state, so
    // no change is reported.
    ++w.generation;
}

}  // namespace sim::win32
