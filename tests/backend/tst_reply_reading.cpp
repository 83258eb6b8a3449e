// Pure reading of backend replies: encodings, charsets, text form, integers, acceptance,
// look-ups and masking.

#include "backend/reply_reading.h"

#include <QTest>

using namespace twc;
using nlohmann::ordered_json;

Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

BackendReply replyOf(int status, const char *json)
{
    BackendReply reply;
    reply.status = status;
    reply.body = QString::fromUtf8(json);
    reply.data = ordered_json::parse(json);
    return reply;
}

} // namespace

class ReplyReadingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("component");
        QTest::newRow("letters and digits") << "azAZ09" << QByteArray("azAZ09") << QByteArray("azAZ09");
        QTest::newRow("space") << "a b" << QByteArray("a+b") << QByteArray("a%20b");
        QTest::newRow("kept by both") << "-._~" << QByteArray("-._~") << QByteArray("-._~");
        QTest::newRow("kept by the component only") << "!*'()" << QByteArray("%21%2A%27%28%29")
                                                     << QByteArray("!*'()");
        QTest::newRow("delimiters") << "+&=?/#%:@;," << QByteArray("%2B%26%3D%3F%2F%23%25%3A%40%3B%2C")
                                     << QByteArray("%2B%26%3D%3F%2F%23%25%3A%40%3B%2C");
        QTest::newRow("e acute") << QStringLiteral("é") << QByteArray("%C3%A9") << QByteArray("%C3%A9");
        QTest::newRow("euro, upper-case hex") << QStringLiteral("€") << QByteArray("%E2%82%AC")
                                             << QByteArray("%E2%82%AC");
        QTest::newRow("outside the BMP") << QStringLiteral("😀") << QByteArray("%F0%9F%98%80")
                                         << QByteArray("%F0%9F%98%80");
        QTest::newRow("controls") << QStringLiteral("\t\n\x7f") << QByteArray("%09%0A%7F")
                                  << QByteArray("%09%0A%7F");
        QTest::newRow("empty") << QString() << QByteArray() << QByteArray();
    }

    void encodings()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, component);
        QCOMPARE(backend::encodeQueryParameter(text), query);
        QCOMPARE(backend::encodeComponent(text), component);
    }

    void textForm_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("string") << QByteArray(R"("Soirée")") << QStringLiteral("Soirée");
        QTest::newRow("empty string") << QByteArray(R"("")") << QString();
        QTest::newRow("escapes") << QByteArray("\"a\\\"b\\\\c\\u00e9\"") << QStringLiteral("a\"b\\cé");
        QTest::newRow("integer") << QByteArray("12") << QStringLiteral("12");
        QTest::newRow("negative integer") << QByteArray("-3") << QStringLiteral("-3");
        QTest::newRow("above int64") << QByteArray("18446744073709551615") << QStringLiteral("18446744073709551615");
        QTest::newRow("real with zero fraction") << QByteArray("12.0") << QStringLiteral("12.0");
        QTest::newRow("real") << QByteArray("1.5") << QStringLiteral("1.5");
        QTest::newRow("exponent without fraction") << QByteArray("1e3") << QStringLiteral("1000.0");
        QTest::newRow("large exponent") << QByteArray("1E300") << QStringLiteral("1e+300");
        QTest::newRow("negative zero") << QByteArray("-0.0") << QStringLiteral("-0.0");
        QTest::newRow("true") << QByteArray("true") << QStringLiteral("true");
        QTest::newRow("false") << QByteArray("false") << QStringLiteral("false");
        QTest::newRow("null") << QByteArray("null") << QStringLiteral("null");
        QTest::newRow("object, members in order") << QByteArray(R"({ "z": 1, "a": [true, null, 2.0] })")
                                                  << QStringLiteral(R"({"z":1,"a":[true,null,2.0]})");
        QTest::newRow("object with non-ASCII") << QByteArray(R"({"nom":"été"})") << QStringLiteral(R"({"nom":"été"})");
        QTest::newRow("empty array") << QByteArray("[ ]") << QStringLiteral("[]");
    }

    void textForm()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QCOMPARE(backend::textForm(ordered_json::parse(json.toStdString())), text);
    }

    void readInteger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("value");
        const std::optional<qint64> none;
        QTest::newRow("digits") << "12" << std::optional<qint64>(12);
        QTest::newRow("white space around") << " \t12\n " << std::optional<qint64>(12);
        QTest::newRow("plus sign") << "+12" << std::optional<qint64>(12);
        QTest::newRow("minus sign") << "-12" << std::optional<qint64>(-12);
        QTest::newRow("leading zeros") << "0000000000000000000000007" << std::optional<qint64>(7);
        QTest::newRow("hex") << "0x1F" << std::optional<qint64>(31);
        QTest::newRow("hex upper X, lower digits") << "0X1f" << std::optional<qint64>(31);
        QTest::newRow("signed hex") << "-0x10" << std::optional<qint64>(-16);
        QTest::newRow("largest") << "9223372036854775807" << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest") << "-9223372036854775808" << std::optional<qint64>(std::numeric_limits<qint64>::min());
        QTest::newRow("largest hex") << "0x7fffffffffffffff" << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest hex") << "-0x8000000000000000" << std::optional<qint64>(std::numeric_limits<qint64>::min());
        QTest::newRow("one above the largest") << "9223372036854775808" << none;
        QTest::newRow("one below the smallest") << "-9223372036854775809" << none;
        QTest::newRow("hex above the largest") << "0x8000000000000000" << none;
        QTest::newRow("far too long") << "123456789012345678901234567890" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("blank") << "   " << none;
        QTest::newRow("sign alone") << "-" << none;
        QTest::newRow("hex prefix alone") << "0x" << none;
        QTest::newRow("real") << "12.0" << none;
        QTest::newRow("exponent") << "1e3" << none;
        QTest::newRow("trailing letter") << "12a" << none;
        QTest::newRow("inner space") << "1 2" << none;
        QTest::newRow("two signs") << "--1" << none;
        QTest::newRow("sign after hex prefix") << "0x-1" << none;
        QTest::newRow("hex digit without prefix") << "1F" << none;
        QTest::newRow("binary prefix") << "0b101" << none;
        QTest::newRow("other script digits") << QStringLiteral("١٢") << none;
        QTest::newRow("word") << "true" << none;
    }

    void readInteger()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, value);
        QCOMPARE(backend::readInteger(text), value);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        const QByteArray eAcute = "\xC3\xA9";
        const QString asUtf8 = QStringLiteral("é");
        const QString asLatin1 = QStringLiteral("Ã©");
        QTest::newRow("json without charset is UTF-8") << QByteArray("application/json") << eAcute << true << asUtf8;
        QTest::newRow("media type in capitals") << QByteArray("Application/JSON") << eAcute << true << asUtf8;
        QTest::newRow("html without charset is Latin-1") << QByteArray("text/html") << eAcute << true << asLatin1;
        QTest::newRow("no Content-Type is Latin-1") << QByteArray() << eAcute << true << asLatin1;
        QTest::newRow("other json type is Latin-1") << QByteArray("application/problem+json") << eAcute << true << asLatin1;
        QTest::newRow("charset utf-8") << QByteArray("text/plain; charset=utf-8") << eAcute << true << asUtf8;
        QTest::newRow("charset UTF8 quoted, among others") << QByteArray("text/html;level=1; Charset=\"UTF8\"")
                                                           << eAcute << true << asUtf8;
        QTest::newRow("charset latin1 on json") << QByteArray("application/json; charset=latin1") << eAcute << true << asLatin1;
        QTest::newRow("charset ISO-8859-1") << QByteArray("application/json; charset=ISO-8859-1") << eAcute << true << asLatin1;
        QTest::newRow("unknown charset on json") << QByteArray("application/json; charset=koi8-r") << eAcute << true << asLatin1;
        QTest::newRow("empty charset on json") << QByteArray("application/json; charset=") << eAcute << true << asLatin1;
        QTest::newRow("us-ascii, plain") << QByteArray("application/json; charset=US-ASCII") << QByteArray("{}") << true << "{}";
        QTest::newRow("us-ascii, high byte") << QByteArray("application/json; charset=us-ascii") << eAcute << false << QString();
        QTest::newRow("ascii alias, high byte") << QByteArray("text/plain; charset=ANSI_X3.4-1968") << QByteArray("\x80") << false << QString();
        QTest::newRow("utf-8, broken pair") << QByteArray("application/json") << QByteArray("\xC3\x28") << false << QString();
        QTest::newRow("utf-8, cut at the end") << QByteArray("application/json") << QByteArray("ab\xC3") << false << QString();
        QTest::newRow("utf-8, overlong") << QByteArray("application/json") << QByteArray("\xC0\xAF") << false << QString();
        QTest::newRow("utf-8, surrogate") << QByteArray("application/json") << QByteArray("\xED\xA0\x80") << false << QString();
        QTest::newRow("utf-8, above U+10FFFF") << QByteArray("application/json") << QByteArray("\xF4\x90\x80\x80") << false << QString();
        QTest::newRow("utf-8, lone continuation") << QByteArray("text/plain; charset=utf-8") << QByteArray("a\x80") << false << QString();
    }

    void decoding()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        const std::optional<QString> decoded = backend::decodeBody(bytes, backend::charsetOf(contentType));
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, text);
    }

    void acceptance_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("bootstrapAndPresence");
        QTest::addColumn<bool>("token");
        QTest::newRow("ok true") << 200 << QByteArray(R"({"ok":true})") << true << true;
        QTest::newRow("ok as the string true") << 200 << QByteArray(R"({"ok":"true"})") << false << true;
        QTest::newRow("ok as 1") << 200 << QByteArray(R"({"ok":1})") << false << true;
        QTest::newRow("ok null") << 200 << QByteArray(R"({"ok":null})") << false << true;
        QTest::newRow("no ok, no error") << 200 << QByteArray("{}") << false << true;
        QTest::newRow("ok false") << 200 << QByteArray(R"({"ok":false})") << false << false;
        QTest::newRow("error false") << 200 << QByteArray(R"({"error":false})") << false << false;
        QTest::newRow("error empty string") << 200 << QByteArray(R"({"ok":true,"error":""})") << true << false;
        QTest::newRow("error null") << 200 << QByteArray(R"({"error":null})") << false << true;
        QTest::newRow("status 201") << 201 << QByteArray(R"({"ok":true})") << false << false;
        QTest::newRow("status 403") << 403 << QByteArray(R"({"ok":true})") << false << false;
    }

    void acceptance()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, json);
        QFETCH(bool, bootstrapAndPresence);
        QFETCH(bool, token);
        const BackendReply reply = replyOf(status, json.constData());
        QCOMPARE(backend::isAcceptedBootstrap(reply), bootstrapAndPresence);
        QCOMPARE(backend::isAcceptedPresence(reply), bootstrapAndPresence);
        QCOMPARE(backend::isAcceptedToken(reply), token);
    }

    void tokenReplyLookUps_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("accessToken");
        QTest::newRow("top level") << QByteArray(R"({"url":"media-a","token":"t"})") << "media-a" << "t";
        QTest::newRow("empty url ends the search") << QByteArray(R"({"url":"","livekit_url":"media-b"})") << "" << "";
        QTest::newRow("null url is absent") << QByteArray(R"({"url":null,"livekit_url":"media-b"})") << "media-b" << "";
        QTest::newRow("last top-level names") << QByteArray(R"({"ws_url":"media-d","jwt":"j"})") << "media-d" << "j";
        QTest::newRow("top level before nested") << QByteArray(R"({"livekit":{"url":"media-n","token":"n"},"server_url":"media-top","access_token":"top"})")
                                                 << "media-top" << "top";
        QTest::newRow("nested only") << QByteArray(R"({"livekit":{"server_url":"media-n","jwt":"j"}})") << "media-n" << "j";
        QTest::newRow("nested empty token ends the search") << QByteArray(R"({"livekit":{"token":"","jwt":"j"}})") << "" << "";
        QTest::newRow("livekit as a string") << QByteArray(R"({"livekit":"media-x"})") << "" << "";
        QTest::newRow("number as text form") << QByteArray(R"({"url":12,"token":1.0})") << "12" << "1.0";
        QTest::newRow("nothing") << QByteArray("{}") << "" << "";
    }

    void tokenReplyLookUps()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, address);
        QFETCH(QString, accessToken);
        const ordered_json data = ordered_json::parse(json.toStdString());
        QCOMPARE(backend::lookupMediaAddress(data), address);
        QCOMPARE(backend::lookupAccessToken(data), accessToken);
    }

    void memberReadsNullAsAbsent()
    {
        const ordered_json data = ordered_json::parse(R"({"a":null,"b":false,"c":{}})");
        QVERIFY(backend::member(data, "a") == nullptr);
        QVERIFY(backend::member(data, "missing") == nullptr);
        QVERIFY(backend::member(data, "b") != nullptr);
        QVERIFY(backend::member(data, "c")->is_object());
        QVERIFY(backend::member(ordered_json::array(), "a") == nullptr);
    }

    void maskedUrl_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bootstrap") << "https://h/api/launcher_bootstrap.php?token=a+b%21"
                                   << "https://h/api/launcher_bootstrap.php?token=********";
        QTest::newRow("voice, room named token") << "https://h/api/livekit_token.php?event_id=1&room=token&player_name=token%3D&token=x"
                                                 << "https://h/api/livekit_token.php?event_id=1&room=token&player_name=token%3D&token=********";
        QTest::newRow("empty token is masked too") << "https://h/api/voice_presence_status.php?event_id=1&room=&player_name=&token="
                                                   << "https://h/api/voice_presence_status.php?event_id=1&room=&player_name=&token=********";
    }

    void maskedUrl()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(backend::maskedUrl(address), shown);
    }

    void maskedBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("shown");
        QTest::newRow("game password")
            << R"({"ok":false,"luanti":{"password":"hunter2","host":"h"}})" << "tok"
            << R"({"ok":false,"luanti":{"password":"********","host":"h"}})";
        QTest::newRow("the four names at any depth")
            << R"({"a":[{"token":"t1"},{"b":{"access_token":"t2","jwt":"t3"}}]})" << "zz"
            << R"({"a":[{"token":"********"},{"b":{"access_token":"********","jwt":"********"}}]})";
        QTest::newRow("numeric password")
            << R"({"password":123456,"port":30001})" << "zz" << R"({"password":********,"port":30001})";
        QTest::newRow("structured or empty values stay")
            << R"({"password":["x"],"token":"","jwt":null})" << "zz" << R"({"password":["x"],"token":"********","jwt":null})";
        QTest::newRow("escapes in the value and the name")
            << "{\"pass\\u0077ord\":\"a\\\"b\\\\\",\"name\":\"password\"}" << "zz"
            << R"({"pass\u0077ord":"********","name":"password"})";
        QTest::newRow("a name as a value is not a member")
            << R"(["password","secret",{"x":"password"}])" << "zz" << R"(["password","secret",{"x":"password"}])";
        QTest::newRow("spaced layout")
            << "{ \"password\" :\n \"p w\" , \"n\" : 1 }" << "zz" << "{ \"password\" :\n \"********\" , \"n\" : 1 }";
        QTest::newRow("duplicate names")
            << R"({"password":"a","password":"b"})" << "zz" << R"({"password":"********","password":"********"})";
        QTest::newRow("token anywhere, plain and encoded")
            << R"({"error":"bad tok en!","url":"?token=tok+en%21","u2":"tok%20en!"})" << "tok en!"
            << R"({"error":"bad ********","url":"?token=********","u2":"********"})";
        QTest::newRow("after the member masks")
            << R"({"password":"abc","note":"abc"})" << "abc" << R"({"password":"********","note":"********"})";
    }

    void maskedBody()
    {
        QFETCH(QString, body);
        QFETCH(QString, token);
        QFETCH(QString, shown);
        QCOMPARE(backend::maskedBody(body, backend::tokenForms(token)), shown);
    }

    void deeplyNestedBodyIsMaskedWithoutRecursion()
    {
        const int depth = 200000;
        const QString body = QString(depth, u'[') + QStringLiteral(R"({"jwt":"x"})") + QString(depth, u']');
        const QString shown = backend::maskedBody(body, {});
        QVERIFY(shown.contains(QStringLiteral(R"({"jwt":"********"})")));
        QCOMPARE(shown.size(), body.size() - 1 + 8);
    }

    void maskedErrorText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text with the token") << QByteArray(R"({"ok":false,"error":"Token s3cr3t inconnu"})")
                                             << "Token ******** inconnu";
        QTest::newRow("number") << QByteArray(R"({"error":42})") << "42";
        QTest::newRow("structured, secrets masked") << QByteArray(R"({"error":{"password":"pw","why":"s3cr3t"}})")
                                                    << R"({"password":"********","why":"********"})";
        QTest::newRow("absent: the display body") << QByteArray(R"({"ok":false})") << "shown body";
        QTest::newRow("null: the display body") << QByteArray(R"({"ok":false,"error":null})") << "shown body";
    }

    void maskedErrorText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, shown);
        BackendReply reply = replyOf(401, json.constData());
        reply.displayBody = QStringLiteral("shown body");
        QCOMPARE(backend::maskedErrorText(reply, QStringLiteral("s3cr3t")), shown);
    }
};

QTEST_GUILESS_MAIN(ReplyReadingTest)
#include "tst_reply_reading.moc"
