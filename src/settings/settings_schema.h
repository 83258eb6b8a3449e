#pragma once

// Every setting the launcher keeps, declared once: its key, its type and where it is
// stored. The restore, the save and the game discovery all name keys through here.

#include <QList>
#include <QString>

namespace twc::settings_keys {

enum class Type { Text, Flag, Number, Object }; // Object: a JSON object (QJsonObject)
enum class Store { File, CredentialStore };

struct KeySpec {
    QString name;
    Type type;
    Store store;
};

inline const QString token = QStringLiteral("token"); // the token field's text, as typed
// The last token a preparation accepted: what a restart resumes the session with, so that
// a typo left in the field costs nothing.
inline const QString sessionToken = QStringLiteral("session_token");
inline const QString playerName = QStringLiteral("player_name");
inline const QString luantiPassword = QStringLiteral("luanti_password");
inline const QString luantiPath = QStringLiteral("luanti_path");
inline const QString autoConnectVoice = QStringLiteral("auto_connect_voice");
inline const QString luantiHost = QStringLiteral("luanti_host");
inline const QString luantiPort = QStringLiteral("luanti_port");
inline const QString audioInputDeviceId = QStringLiteral("audio_input_device_id");
inline const QString audioOutputDeviceId = QStringLiteral("audio_output_device_id");
inline const QString windowGeometry = QStringLiteral("window_geometry");
inline const QString outputVolume = QStringLiteral("output_volume"); // 0..1
// Identity -> {"volume": 0..2, "changed_at": ms}; see voice/participant_volumes.h.
inline const QString participantVolumes = QStringLiteral("participant_volumes");
// "always_on", "push_to_talk" or "voice_activation"; see voice/keys/push_to_talk.h.
inline const QString microphoneMode = QStringLiteral("microphone_mode");
// Key names as voice/keys/key_names.h gives them (or the desktop's shortcut description).
inline const QString pushToTalkKey = QStringLiteral("push_to_talk_key");
inline const QString muteKey = QStringLiteral("mute_key");
// Voice activation's threshold, peak dBFS (-60..0).
inline const QString voiceActivationThreshold = QStringLiteral("voice_activation_threshold");

// The schema, in the order a first save appends the members.
const QList<KeySpec> &all();
// The key's entry, or nullptr for a key that is not ours.
const KeySpec *find(const QString &name);
// The keys whose values go to the credential store instead of the file.
bool isSecret(const QString &name);

} // namespace twc::settings_keys
