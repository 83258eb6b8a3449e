// Secrets masked in every text shown or logged: whole, once, however they sit together.

#include "state/masking.h"

#include <QTest>

using namespace twc;

class MaskingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void masked_data()
    {
        const QString m = kMask;
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no secret") << "token abc" << QStringList{} << "token abc";
        QTest::newRow("an empty secret masks nothing") << "abc" << QStringList{QString()} << "abc";
        QTest::newRow("every occurrence") << "abc x abc" << QStringList{"abc"} << m + " x " + m;
        QTest::newRow("one inside another, masked whole") << "id=abcdef" << QStringList{"cd", "abcdef"} << "id=" + m;
        QTest::newRow("overlapping: nothing of either left") << "xabcdey" << QStringList{"abcd", "cde"} << "x" + m + "y";
        QTest::newRow("side by side: one mask") << "abcabc!" << QStringList{"abc"} << m + "!";
        QTest::newRow("a secret of asterisks is not masked again")
            << "pw ** ok" << QStringList{"**", "*", "**", "*"} << "pw " + m + " ok";
        QTest::newRow("the mask's own asterisks are not a secret's") << "a*b" << QStringList{"*"} << "a" + m + "b";
        QTest::newRow("non-ASCII") << "clé été" << QStringList{"été"} << "clé " + m;
    }

    void masked()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(QString, shown);
        QCOMPARE(maskSecrets(text, secrets), shown);
    }

    // Found by fuzzing: forty copies of "*" as secrets made the text grow eightfold forty
    // times over. Now it is one pass, whatever the secrets.
    void manySecretsOfAsterisks()
    {
        const QStringList secrets(40, QStringLiteral("*"));
        const QString text = QStringLiteral("a*b").repeated(1000);
        const QString shown = maskSecrets(text, secrets);
        QCOMPARE(shown, (QStringLiteral("a") + kMask + QStringLiteral("b")).repeated(1000));
    }
};

QTEST_GUILESS_MAIN(MaskingTest)
#include "tst_masking.moc"
