#include "settings/settings_schema.h"

namespace twc::settings_keys {

const QList<KeySpec> &all()
{
    static const QList<KeySpec> keys{
        {token, Type::Text, Store::CredentialStore},
        {playerName, Type::Text, Store::File},
        {luantiPassword, Type::Text, Store::CredentialStore},
        {luantiPath, Type::Text, Store::File},
        {autoConnectVoice, Type::Flag, Store::File},
        {luantiHost, Type::Text, Store::File},
        {luantiPort, Type::Text, Store::File},
        {audioInputDeviceId, Type::Text, Store::File},
        {audioOutputDeviceId, Type::Text, Store::File},
        {windowGeometry, Type::Text, Store::File},
        {outputVolume, Type::Number, Store::File},
        {participantVolumes, Type::Object, Store::File},
        {microphoneMode, Type::Text, Store::File},
        {pushToTalkKey, Type::Text, Store::File},
        {muteKey, Type::Text, Store::File},
        {voiceActivationThreshold, Type::Number, Store::File},
        {sessionToken, Type::Text, Store::CredentialStore},
    };
    return keys;
}

const KeySpec *find(const QString &name)
{
    for (const KeySpec &key : all())
        if (key.name == name)
            return &key;
    return nullptr;
}

bool isSecret(const QString &name)
{
    const KeySpec *key = find(name);
    return key && key->store == Store::CredentialStore;
}

} // namespace twc::settings_keys
