/*
 * Exercises the base value class, its coder and the class registry through a subclass with a
 * secret, several number types and nested records. An object leaves as a dictionary, optionally
 * masked, or as a keyed or sequential coder form, and returns through the matching constructor.
 * The registry ties the class name at the head of a form to the class that decodes it, so a class
 * must be registered before its forms are decoded. Writing and reading must stay in step, because
 * the sequential form knows fields by order alone.
 */
#include "engine/model/base/TLInfoObject.h"

#include "engine/model/base/NSCatArray.h"
#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/Identifiers.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <vector>

// A value class with a secret, numbers of every kind and nested objects, built the way the
// engine's value classes are, to exercise the base's rules end to end.
class TestAccountInfo : public TLInfoObject {
public:
    TestAccountInfo() = default;
    // A missing key yields an invalid QVariant, which each converter turns into the empty value of
    // its type, so no key is required.
    explicit TestAccountInfo(const QVariantMap &d)
        : TLInfoObject(d),
          name(TLPropertyListValues::stringValue(d.value(QStringLiteral("Name")))),
          password(TLPropertyListValues::dataValue(d.value(QStringLiteral("Password")))),
          uid(TLPropertyListValues::uint32Value(d.value(QStringLiteral("UID")))),
          bytes(TLPropertyListValues::uint64Value(d.value(QStringLiteral("Bytes")))),
          offset(TLPropertyListValues::int32Value(d.value(QStringLiteral("Offset")))),
          enabled(TLPropertyListValues::boolValue(d.value(QStringLiteral("Enabled")))),
          ratio(TLPropertyListValues::doubleValue(d.value(QStringLiteral("Ratio"))))
    {
        const QVariantMap last = TLPropertyListValues::dictionaryValue(d.value(QStringLiteral("LastError")));
        // An absent entry reads as an empty dictionary and leaves the pointer null, instead of
        // creating a blank record. toDictionary depends on that null to leave the key out again.
        if (!last.isEmpty())
            lastError = std::make_unique<TLErrorInfo>(last);
        // Each element adds one record, so the history keeps its length and order.
        for (const QVariant &e : TLPropertyListValues::arrayValue(d.value(QStringLiteral("History"))))
            history.push_back(std::make_unique<TLErrorInfo>(TLPropertyListValues::dictionaryValue(e)));
    }
    // The base reads the identifier first, then the fields follow in exactly the order
    // encodeWithCoder writes them. Swapping two lines would go unnoticed with a keyed coder but
    // fill the wrong fields from a sequential one.
    explicit TestAccountInfo(TLCoder &c) : TLInfoObject(c)
    {
        name = TLPropertyListValues::stringValue(c.decodeSafeField(QStringLiteral("Name")));
        password = TLPropertyListValues::dataValue(c.decodeSafeField(QStringLiteral("Password")));
        uid = TLPropertyListValues::uint32Value(c.decodeSafeField(QStringLiteral("UID")));
        bytes = TLPropertyListValues::uint64Value(c.decodeSafeField(QStringLiteral("Bytes")));
        offset = TLPropertyListValues::int32Value(c.decodeSafeField(QStringLiteral("Offset")));
        enabled = TLPropertyListValues::boolValue(c.decodeSafeField(QStringLiteral("Enabled")));
        ratio = TLPropertyListValues::doubleValue(c.decodeSafeField(QStringLiteral("Ratio")));
        // The typed call also checks the class of the nested object: another class in this field
        // makes the whole decode fail, as the table of malformed forms expects.
        lastError = c.decodeCodableField<TLErrorInfo>(QStringLiteral("LastError"));
        history = c.decodeCodableArrayField<TLErrorInfo>(QStringLiteral("History"));
    }

    // This text heads every coder form and must match the registered name, or decoding cannot find
    // the class.
    QString className() const override { return QStringLiteral("TestAccountInfo"); }
    void encodeWithCoder(TLCoder &c) const override
    {
        // Calling the base first puts the identifier in slot 1, right after the class name, where
        // the decoding constructor expects it.
        TLInfoObject::encodeWithCoder(c);
        // An invalid QVariant stands for an empty field: the sequential form puts the placeholder
        // in its slot, and the keyed form leaves the key out.
        c.encodeField(QStringLiteral("Name"), name.isEmpty() ? QVariant() : QVariant(name));
        c.encodeField(QStringLiteral("Password"), password.isEmpty() ? QVariant() : QVariant(password));
        // Numbers are written even when zero, so their keys are present in the keyed form too.
        c.encodeField(QStringLiteral("UID"), uid);
        c.encodeField(QStringLiteral("Bytes"), QVariant::fromValue(bytes));
        c.encodeField(QStringLiteral("Offset"), offset);
        c.encodeField(QStringLiteral("Enabled"), enabled);
        c.encodeField(QStringLiteral("Ratio"), ratio);
        // Only a borrowed pointer is passed and the object keeps ownership; null stands for no
        // error.
        c.encodeCodableField(QStringLiteral("LastError"), lastError.get());
        c.encodeCodableArrayField(QStringLiteral("History"), history);
    }
    QVariantMap toDictionary(bool mask) const override
    {
        QVariantMap d = TLInfoObject::toDictionary(mask);
        if (!name.isEmpty())
            d.insert(QStringLiteral("Name"), name);
        // The mask is five asterisks whatever the length of the password, so the length does not
        // show. An empty password is left out of both forms, which means a masked dictionary still
        // tells whether one is set.
        if (!password.isEmpty())
            d.insert(QStringLiteral("Password"), mask ? QByteArray("*****") : password);
        d.insert(QStringLiteral("UID"), uid);
        d.insert(QStringLiteral("Bytes"), QVariant::fromValue(bytes));
        d.insert(QStringLiteral("Offset"), offset);
        d.insert(QStringLiteral("Enabled"), enabled);
        d.insert(QStringLiteral("Ratio"), ratio);
        // The flag is passed on, so that nested objects mask their own secrets as well.
        if (lastError)
            d.insert(QStringLiteral("LastError"), lastError->toDictionary(mask));
        // The dictionary omits an empty history, whereas the coder form keeps an empty list in its
        // slot.
        if (!history.empty())
            d.insert(QStringLiteral("History"), NSCatArray::toDictionary(history, mask));
        return d;
    }

    QString name;
    QByteArray password;
    // The initial values matter for the default constructor, which sets none of the numbers
    // itself.
    quint32 uid = 0;
    quint64 bytes = 0;
    qint32 offset = 0;
    bool enabled = false;
    double ratio = 0.0;
    // Null means no error. Owning pointers also make the class movable but not copyable.
    std::unique_ptr<TLErrorInfo> lastError;
    std::vector<std::unique_ptr<TLErrorInfo>> history;
};

// Decoding looks the class up by name, so without this registration forms headed "TestAccountInfo"
// would be refused.
TL_REGISTER_CODING_CLASS(TestAccountInfo)

namespace {

// The numbers sit where a wrong type would show: 4000000000 exceeds a signed 32-bit integer,
// 5000000000 exceeds an unsigned one, and -7 needs a sign. 0.25 is exact in binary, so it can be
// compared with plain equality.
TestAccountInfo sampleAccount()
{
    TestAccountInfo a;
    a.generateId();
    // The accented letters check that text outside ASCII survives the property list file and the
    // coder.
    a.name = QStringLiteral("Backup \u00e9t\u00e9");
    a.password = QByteArray("hunter2");
    a.uid = 4000000000u;
    a.bytes = 5000000000ull;
    a.offset = -7;
    a.enabled = true;
    a.ratio = 0.25;
    a.lastError = std::make_unique<TLErrorInfo>(
        TLErrorInfo::errorInfoWithPath(QStringLiteral("/data/a.txt"), QStringLiteral("Cannot read %@"), QStringLiteral("a.txt")));
    a.history.push_back(std::make_unique<TLErrorInfo>(TLErrorInfo::errorInfoWithMessage(QStringLiteral("one"))));
    a.history.push_back(std::make_unique<TLErrorInfo>(TLErrorInfo::errorInfoWithMessage(QStringLiteral("two %@"), QStringLiteral("2"))));
    return a;
}

// Works only for accounts from sampleAccount, since the texts of the nested records are compared
// with literals rather than with a. Passing false for sameSecret leaves the password unchecked.
void expectSameAccount(const TestAccountInfo &b, const TestAccountInfo &a, bool sameSecret)
{
    EXPECT_EQ(b.id(), a.id());
    EXPECT_EQ(b.name, a.name);
    if (sameSecret) {
        EXPECT_EQ(b.password, a.password);
    }
    EXPECT_EQ(b.uid, a.uid);
    EXPECT_EQ(b.bytes, a.bytes);
    EXPECT_EQ(b.offset, a.offset);
    EXPECT_EQ(b.enabled, a.enabled);
    EXPECT_EQ(b.ratio, a.ratio);
    // A failed ASSERT returns from this helper only; the calling test goes on after it.
    ASSERT_TRUE(b.lastError);
    EXPECT_EQ(b.lastError->expandedMessage(), QStringLiteral("Cannot read a.txt"));
    EXPECT_EQ(b.lastError->path(), QStringLiteral("/data/a.txt"));
    ASSERT_EQ(b.history.size(), 2u);
    EXPECT_EQ(b.history[1]->expandedMessage(), QStringLiteral("two 2"));
}

TEST(TLInfoObject, IdentifierIsEmptyUntilGenerated)
{
    TLInfoObject o;
    EXPECT_TRUE(o.id().isEmpty());
    EXPECT_FALSE(o.toDictionary(false).contains(QStringLiteral("id")));
    EXPECT_TRUE(o.toDictionary(false).isEmpty());

    o.generateId();
    EXPECT_TRUE(platform::isGuid(o.id()));
    // Converting to upper case must change nothing, which shows that the identifier has no
    // lower-case hex digits.
    EXPECT_EQ(o.id(), o.id().toUpper());
    EXPECT_EQ(o.toDictionary(false).value(QStringLiteral("id")), QVariant(o.id()));
    EXPECT_EQ(TLInfoObject(o.toDictionary(false)).id(), o.id());

    TLInfoObject other;
    other.generateId();
    EXPECT_NE(other.id(), o.id());
    // A copy of the base object keeps its identifier, while copyOf on an error record is expected
    // to drop it, so code that copies objects cannot assume either.
    EXPECT_EQ(o.copy()->id(), o.id());
}

TEST(TLInfoObject, MaskingHidesSecretsOnlyInTheMaskedForms)
{
    const TestAccountInfo a = sampleAccount();
    const QVariantMap full = a.toDictionary(false);
    const QVariantMap masked = a.toDictionary(true);
    EXPECT_EQ(full.value(QStringLiteral("Password")).toByteArray(), QByteArray("hunter2"));
    EXPECT_EQ(masked.value(QStringLiteral("Password")).toByteArray(), QByteArray("*****"));
    EXPECT_FALSE(a.description().contains(QStringLiteral("hunter2")));
    // Bytes may be printed as hex, so the description is searched for that form too: "hunter2"
    // would appear as 68756e74657232.
    EXPECT_FALSE(a.description().contains(QString::fromLatin1(QByteArray("hunter2").toHex())));
    // Finding the identifier shows that the description has real content and does not hide the
    // secret merely by being empty.
    EXPECT_TRUE(a.description().contains(a.id()));
    EXPECT_EQ(a.password, QByteArray("hunter2")); // the object itself is untouched

    // The coder form carries the real secret: it is how objects travel by copy.
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto b = TLCoder::decodeAs<TestAccountInfo>(a.coderForm(kind));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->password, QByteArray("hunter2"));
    }

    // Classes without secrets answer the same either way.
    const TLErrorInfo e = *a.lastError;
    EXPECT_EQ(e.toDictionary(true), e.toDictionary(false));
}

TEST(TLInfoObject, DictionaryRoundTripThroughAPropertyListFile)
{
    const TestAccountInfo a = sampleAccount();
    QString error;
    const QByteArray xml = platform::plist::write(a.toDictionary(false), platform::plist::Format::Xml, &error);
    // An empty result stands for failure here, with the reason in error; the test stops rather
    // than parse nothing.
    ASSERT_FALSE(xml.isEmpty()) << qPrintable(error);
    const QVariantMap read = platform::plist::readDictionary(xml, &error);
    ASSERT_FALSE(read.isEmpty()) << qPrintable(error);
    const TestAccountInfo b(read);
    expectSameAccount(b, a, true);
    // Equal key sets show that no field was lost or added by the file. The helper has compared the
    // values of the fields, though not the times of the nested records.
    EXPECT_EQ(b.toDictionary(false).keys(), a.toDictionary(false).keys());
}

TEST(TLInfoObject, MissingAndUnknownKeysReadAsEmpty)
{
    const TestAccountInfo b(QVariantMap{{QStringLiteral("Unknown"), 1},
                                        {QStringLiteral("Enabled"), true},
                                        {QStringLiteral("Name"), 12}}); // wrong kind: read as empty
    EXPECT_TRUE(b.id().isEmpty());
    // The number 12 is not converted to the text "12": a value of the wrong kind counts as
    // missing.
    EXPECT_TRUE(b.name.isNull());
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.uid, 0u);
    EXPECT_EQ(b.bytes, 0u);
    EXPECT_FALSE(b.lastError);
}

TEST(TLInfoObject, CoderRoundTripsKeepEveryNumberKind)
{
    const TestAccountInfo a = sampleAccount();
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        SCOPED_TRACE(kind == TLCoder::Kind::Keyed ? "keyed" : "sequential");
        const QVariant form = a.coderForm(kind);
        // The class name can be read from a form without decoding it, in both kinds.
        EXPECT_EQ(TLCoder::classNameOfForm(form), QStringLiteral("TestAccountInfo"));
        QString error;
        std::unique_ptr<TLCoding> decoded = TLCoder::decode(form, &error);
        ASSERT_TRUE(decoded) << qPrintable(error);
        // decode returns the general coding type, so the cast checks that the registry produced
        // the concrete class.
        auto *b = dynamic_cast<TestAccountInfo *>(decoded.get());
        ASSERT_NE(b, nullptr);
        expectSameAccount(*b, a, true);
        // Encoding again gives the same form: nothing is lost or retyped on the way.
        EXPECT_EQ(b->coderForm(kind), form);
    }
    const QVariantMap keyed = a.coderForm(TLCoder::Kind::Keyed).toMap();
    // QVariant compares numbers across types, so 3 and 3u are equal; only the type id reveals a
    // number that changed its type on the way.
    EXPECT_EQ(keyed.value(QStringLiteral("UID")).typeId(), QMetaType::UInt);
    EXPECT_EQ(keyed.value(QStringLiteral("Bytes")).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(keyed.value(QStringLiteral("Offset")).typeId(), QMetaType::Int);
    EXPECT_EQ(keyed.value(QStringLiteral("Enabled")).typeId(), QMetaType::Bool);
    EXPECT_EQ(keyed.value(QStringLiteral("Ratio")).typeId(), QMetaType::Double);
    // A nested object is a complete keyed form of its own, with its own class name.
    EXPECT_EQ(keyed.value(QStringLiteral("LastError")).toMap().value(QStringLiteral("$class")), QVariant(QStringLiteral("TLErrorInfo")));
}

TEST(TLInfoObject, SequentialFormIsTheFieldOrderAfterTheClassName)
{
    TestAccountInfo a; // no id, no name, no password, no nested error
    a.uid = 3;
    const QVariantList form = a.coderForm(TLCoder::Kind::Sequential).toList();
    // Eleven entries: the class name, the identifier from the base and nine fields of the
    // subclass. Adding a field to encodeWithCoder shifts this count and the positions below.
    ASSERT_EQ(form.size(), 11);
    EXPECT_EQ(form.at(0), QVariant(QStringLiteral("TestAccountInfo")));
    EXPECT_TRUE(TLCoder::isNullPlaceholder(form.at(1))); // id
    EXPECT_TRUE(TLCoder::isNullPlaceholder(form.at(2))); // name
    EXPECT_TRUE(TLCoder::isNullPlaceholder(form.at(3))); // password
    // Positions 0 to 3 hold class name, id, name and password, which puts UID at 4; bytes, offset,
    // enabled and ratio fill 5 to 8.
    EXPECT_EQ(form.at(4), QVariant(3u));
    EXPECT_TRUE(TLCoder::isNullPlaceholder(form.at(9))); // nested error
    EXPECT_EQ(form.at(10), QVariant(QVariantList()));   // empty history

    // The keyed form leaves empty object fields out.
    const QVariantMap keyed = a.coderForm(TLCoder::Kind::Keyed).toMap();
    EXPECT_FALSE(keyed.contains(QStringLiteral("id")));
    EXPECT_FALSE(keyed.contains(QStringLiteral("Name")));
    EXPECT_TRUE(keyed.contains(QStringLiteral("UID")));
}

TEST(TLInfoObject, NullPlaceholderDecodesAsAnEmptyField)
{
    QVariantList form = sampleAccount().coderForm(TLCoder::Kind::Sequential).toList();
    // Replacing the entry keeps the list length, so the fields after it stay in their places.
    form[2] = TLCoder::nullPlaceholder();  // name
    form[9] = TLCoder::nullPlaceholder();  // nested error
    auto b = TLCoder::decodeAs<TestAccountInfo>(form);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->name.isNull());
    EXPECT_FALSE(b->lastError);

    QVariantMap keyed = sampleAccount().coderForm(TLCoder::Kind::Keyed).toMap();
    // A keyed form has two ways to say that a field is empty, the placeholder or no key at all;
    // one is used for the name and the other for the error.
    keyed.insert(QStringLiteral("Name"), TLCoder::nullPlaceholder());
    keyed.remove(QStringLiteral("LastError"));
    auto c = TLCoder::decodeAs<TestAccountInfo>(keyed);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->name.isNull());
    EXPECT_FALSE(c->lastError);
}

TEST(TLInfoObject, MalformedFormsAreRefusedWithAReason)
{
    const QVariantList good = sampleAccount().coderForm(TLCoder::Kind::Sequential).toList();
    QVariantMap keyedWrongNested = sampleAccount().coderForm(TLCoder::Kind::Keyed).toMap();
    // The nested form is valid in itself but of the wrong class, so the refusal has to come from
    // the check on the field's type.
    keyedWrongNested.insert(QStringLiteral("LastError"), TLInfoObject().coderForm(TLCoder::Kind::Keyed));
    QVariantMap keyedNestedGarbage = sampleAccount().coderForm(TLCoder::Kind::Keyed).toMap();
    keyedNestedGarbage.insert(QStringLiteral("History"), QStringLiteral("not a list"));

    // Only a fragment of each reason is compared, which leaves the surrounding wording free to
    // change. The short form keeps entries 0 to 4, from the class name to UID, so reading Bytes
    // runs past the end.
    const struct {
        const char *what;
        QVariant form;
        const char *reasonFragment;
    } table[] = {
        {"a string", QVariant(QStringLiteral("TestAccountInfo")), "map or a list"},
        {"empty value", QVariant(), "no coder form"},
        {"map without class", QVariant(QVariantMap{{QStringLiteral("id"), QStringLiteral("x")}}), "names no class"},
        {"empty list", QVariant(QVariantList()), "names no class"},
        {"unknown class", QVariant(QVariantList{QStringLiteral("NoSuchClass"), 1}), "NoSuchClass"},
        {"short form", QVariant(good.mid(0, 5)), "ends before field"},
        {"wrong nested class", QVariant(keyedWrongNested), "unexpected class TLInfoObject"},
        {"nested list garbage", QVariant(keyedNestedGarbage), "no list of objects"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        QString error;
        // Failure is a null pointer together with a reason.
        EXPECT_FALSE(TLCoder::decode(row.form, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.reasonFragment))) << qPrintable(error);
    }

    QString error;
    // The form decodes properly as the base class, but the caller asked for an error record; the
    // message names the class actually found.
    EXPECT_FALSE(TLCoder::decodeAs<TLErrorInfo>(TLInfoObject().coderForm(TLCoder::Kind::Keyed), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("TLInfoObject")));
}

TEST(TLInfoObject, UnkeyedFieldsInAKeyedCoderUseNumberedKeys)
{
    // This local class is not registered. Encoding does not need the registry, only decoding does.
    struct Disk : TLInfoObject {
        using TLInfoObject::TLInfoObject;
        QString className() const override { return QStringLiteral("Disk"); }
        void encodeWithCoder(TLCoder &c) const override
        {
            TLInfoObject::encodeWithCoder(c);
            // encodeObject gives no field name, so the keyed coder numbers such values from "$0".
            // The identifier is written by name and uses up no number.
            c.encodeObject(QVariant::fromValue(quint64(1)));
            c.encodeObject(QVariant::fromValue(quint64(2)));
        }
    };
    Disk d;
    d.setId(QStringLiteral("X"));
    const QVariantMap keyed = d.coderForm(TLCoder::Kind::Keyed).toMap();
    // The keys come back sorted: "$" precedes the letters, and the digits after it precede the "c"
    // of "$class".
    EXPECT_EQ(keyed.keys(), (QStringList{QStringLiteral("$0"), QStringLiteral("$1"), QStringLiteral("$class"), QStringLiteral("id")}));
    EXPECT_EQ(keyed.value(QStringLiteral("$1")), QVariant::fromValue(quint64(2)));
}

TEST(TLClassRegistry, RegistersByNameOnceAndForgetsOnUnload)
{
    // The registry is one instance for the whole process, so the registrations below are confined
    // to inner scopes to leave the other tests unaffected.
    TLClassRegistry &registry = TLClassRegistry::instance();
    EXPECT_TRUE(registry.isRegistered(QStringLiteral("TLInfoObject")));
    EXPECT_TRUE(registry.isRegistered(QStringLiteral("TLErrorInfo")));
    EXPECT_TRUE(registry.isRegistered(QStringLiteral("TestAccountInfo")));

    {
        // The first registration of a name wins.
        TLClassRegistrar<TLInfoObject> impostor(QStringLiteral("TLErrorInfo"));
        auto decoded = TLCoder::decode(TLErrorInfo::errorInfo().coderForm(TLCoder::Kind::Keyed));
        ASSERT_TRUE(decoded);
        // Had the second registration replaced the first, the form would have decoded to a base
        // object reporting "TLInfoObject".
        EXPECT_EQ(decoded->className(), QStringLiteral("TLErrorInfo"));
    }
    EXPECT_TRUE(registry.isRegistered(QStringLiteral("TLErrorInfo"))); // the loser's exit left it alone

    {
        // The registration lasts as long as this object: its destructor removes the name, as it
        // must before the code that builds the class is unloaded.
        TLClassRegistrar<TLInfoObject> plugin(QStringLiteral("PluginInfo"));
        EXPECT_TRUE(registry.isRegistered(QStringLiteral("PluginInfo")));
        // Class name and identifier are a complete form here, as the base class has no further
        // fields.
        EXPECT_TRUE(TLCoder::decode(QVariantList{QStringLiteral("PluginInfo"), QStringLiteral("ID")}));
    }
    EXPECT_FALSE(registry.isRegistered(QStringLiteral("PluginInfo")));
    EXPECT_FALSE(TLCoder::decode(QVariantList{QStringLiteral("PluginInfo"), QStringLiteral("ID")}));
    // An empty name is refused at registration.
    EXPECT_FALSE(registry.registerClass(QString(), [](TLCoder &) { return std::unique_ptr<TLCoding>(); }));
}

TEST(NSCatArray, DictionaryFormsOfEachElementInOrder)
{
    EXPECT_TRUE(NSCatArray::toDictionary(std::vector<TLInfoObject>(), true).isEmpty());

    // The pointers are to the base type but the objects are accounts, so the password entries
    // below show that each object's own override is called.
    std::vector<std::shared_ptr<TLInfoObject>> objects;
    for (const char *id : {"A", "B"}) {
        auto account = std::make_shared<TestAccountInfo>();
        account->setId(QString::fromLatin1(id));
        account->password = QByteArray("secret");
        objects.push_back(account);
    }
    objects.push_back(nullptr); // skipped
    const QVariantList masked = NSCatArray::toDictionary(objects, true);
    // Three pointers give two entries. A null leaves no gap, so positions in the result need not
    // match those in the input.
    ASSERT_EQ(masked.size(), 2);
    EXPECT_EQ(masked.at(0).toMap().value(QStringLiteral("id")), QVariant(QStringLiteral("A")));
    EXPECT_EQ(masked.at(1).toMap().value(QStringLiteral("Password")).toByteArray(), QByteArray("*****"));
    EXPECT_EQ(NSCatArray::toDictionary(objects, false).at(1).toMap().value(QStringLiteral("Password")).toByteArray(),
              QByteArray("secret"));

    // The same function takes a plain array of objects as well as containers of pointers.
    const TLErrorInfo values[] = {TLErrorInfo::errorInfoWithMessage(QStringLiteral("m"))};
    EXPECT_EQ(NSCatArray::toDictionary(values, false).at(0).toMap().value(QStringLiteral("Message")),
              QVariant(QStringLiteral("m")));
}

} // namespace
