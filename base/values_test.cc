/*
 * Checks the value tree through its public interface: typed reads, storage under dotted paths and
 * literal keys, removal, copying, comparison, key order and list padding. Each test builds its own
 * values on the stack or under owning pointers, so nothing carries over between tests and they can
 * run in any order. Within a test the order of steps matters, since later checks rely on what
 * earlier sets, removals and swaps left behind. Failure paths often check that the out value or
 * the container is unchanged as well as the false result.
 */
#include "base/values.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// Runs one value of each type through the typed getters and compares the results with a table. The
// integer row has two hits because an integer also reads as a double; the double 3.0 does not read
// back as an integer.
TEST(ValuesTest, TypedAccessAnswersOnlyForItsType) {
  // Columns: GetAsBoolean, GetAsInteger, GetAsDouble, GetAsString,
  // GetAsBinary, GetAsList, GetAsDictionary.
  struct Case {
    const char* name;
    std::unique_ptr<Value> value;
    // Indexed by position in the checks below, so a reordered column must be changed in both
    // places.
    bool answers[7];
  };
  Case cases[] = {
      {"null", Value::CreateNullValue(), {0, 0, 0, 0, 0, 0, 0}},
      {"boolean", std::make_unique<FundamentalValue>(true), {1, 0, 0, 0, 0, 0, 0}},
      {"integer", std::make_unique<FundamentalValue>(3), {0, 1, 1, 0, 0, 0, 0}},
      {"double", std::make_unique<FundamentalValue>(3.0), {0, 0, 1, 0, 0, 0, 0}},
      {"string", std::make_unique<StringValue>("3"), {0, 0, 0, 1, 0, 0, 0}},
      {"binary", std::make_unique<BinaryValue>(), {0, 0, 0, 0, 1, 0, 0}},
      {"list", std::make_unique<ListValue>(), {0, 0, 0, 0, 0, 1, 0}},
      {"dictionary", std::make_unique<DictionaryValue>(), {0, 0, 0, 0, 0, 0, 1}},
  };
  // Taken by reference because a Case owns its value through a unique_ptr and cannot be copied.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value& v = *c.value;
    // Null out pointers only ask; untouched outs keep their sentinel.
    EXPECT_EQ(c.answers[0], v.GetAsBoolean(nullptr));
    EXPECT_EQ(c.answers[1], v.GetAsInteger(nullptr));
    EXPECT_EQ(c.answers[2], v.GetAsDouble(nullptr));
    // The cast picks one of the three GetAsString overloads; a bare nullptr would be ambiguous.
    EXPECT_EQ(c.answers[3], v.GetAsString(static_cast<std::string*>(nullptr)));
    EXPECT_EQ(c.answers[4], v.GetAsBinary(nullptr));
    EXPECT_EQ(c.answers[5], v.GetAsList(static_cast<const ListValue**>(nullptr)));
    EXPECT_EQ(c.answers[6],
              v.GetAsDictionary(static_cast<const DictionaryValue**>(nullptr)));
    int i = -99;
    // The integer row is left out because a successful read would overwrite -99 with 3.
    if (!c.answers[1]) {
      EXPECT_FALSE(v.GetAsInteger(&i));
      EXPECT_EQ(-99, i);
    }
  }
  double d = 0;
  EXPECT_TRUE(FundamentalValue(3).GetAsDouble(&d));
  EXPECT_EQ(3.0, d);
  string16 s16;
  // The bytes c3 a9 are the UTF-8 form of U+00E9, so five bytes of input become four UTF-16 units.
  EXPECT_TRUE(StringValue("caf\xc3\xa9").GetAsString(&s16));
  EXPECT_EQ(u"caf\u00e9", s16);
}

TEST(ValuesTest, NonFiniteDoublesAreStoredAsZero) {
  for (double bad : {std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // Starts at a nonzero value so that reading 0.0 shows the getter wrote to it.
    double out = 1;
    EXPECT_TRUE(FundamentalValue(bad).GetAsDouble(&out));
    EXPECT_EQ(0.0, out);
    DictionaryValue dict;
    dict.SetDouble("x", bad);
    dict.SetDoubleWithoutPathExpansion("y.z", bad);
    ListValue list;
    list.AppendDouble(bad);
    EXPECT_TRUE(dict.GetDouble("x", &out));
    EXPECT_EQ(0.0, out);
    const Value* y = nullptr;
    // The key holds a dot, so it must be read back literally; Get would look for z inside a
    // dictionary y.
    ASSERT_TRUE(dict.GetWithoutPathExpansion("y.z", &y));
    EXPECT_TRUE(y->GetAsDouble(&out));
    EXPECT_EQ(0.0, out);
  }
}

TEST(DictionaryValueTest, PathSetCreatesAndReplacesDictionaries) {
  DictionaryValue dict;
  dict.SetInteger("a.b.c", 1);
  int value = 0;
  EXPECT_TRUE(dict.GetInteger("a.b.c", &value));
  EXPECT_EQ(1, value);
  const DictionaryValue* a = nullptr;
  ASSERT_TRUE(dict.GetDictionaryWithoutPathExpansion("a", &a));
  EXPECT_TRUE(a->HasKey("b"));
  EXPECT_FALSE(dict.HasKey("a.b"));  // HasKey is literal

  dict.SetInteger("a.b", 2);  // the dictionary a.b gives way to an integer
  EXPECT_TRUE(dict.GetInteger("a.b", &value));
  EXPECT_EQ(2, value);
  EXPECT_FALSE(dict.Get("a.b.c", static_cast<const Value**>(nullptr)));

  dict.SetString("s", "text");
  dict.SetInteger("s.x", 5);  // a string on the path is replaced
  EXPECT_TRUE(dict.GetInteger("s.x", &value));
  EXPECT_EQ(5, value);

  dict.SetWithoutPathExpansion("dotted.key", new FundamentalValue(true));
  EXPECT_TRUE(dict.HasKey("dotted.key"));
  EXPECT_FALSE(dict.HasKey("dotted"));
  bool flag = false;
  // Read as a path, this looks for key inside a dictionary named dotted, which does not exist.
  EXPECT_FALSE(dict.GetBoolean("dotted.key", &flag));

  dict.Set("ignored", static_cast<Value*>(nullptr));
  EXPECT_FALSE(dict.HasKey("ignored"));
}

TEST(DictionaryValueTest, GettersCheckTypes) {
  DictionaryValue dict;
  dict.SetInteger("i", 3);
  dict.SetDouble("d", 3.0);
  dict.Set("l", new ListValue);
  double d = 0;
  int i = 7;
  EXPECT_TRUE(dict.GetDouble("i", &d));
  EXPECT_EQ(3.0, d);
  // Conversion goes one way only: even the whole number 3.0 is refused as an integer, and i keeps
  // its 7.
  EXPECT_FALSE(dict.GetInteger("d", &i));
  EXPECT_EQ(7, i);
  const ListValue* list = nullptr;
  EXPECT_TRUE(dict.GetList("l", &list));
  EXPECT_FALSE(dict.GetList("i", &list));
  EXPECT_FALSE(dict.GetDouble("missing", &d));
  EXPECT_FALSE(dict.GetDouble("i.x", &d));  // i is not a dictionary
}

TEST(DictionaryValueTest, RemoveFormsHandOverOrDelete) {
  DictionaryValue dict;
  dict.SetInteger("a.b", 1);
  // Keeps a from becoming empty when a.b is removed below.
  dict.SetInteger("a.c", 2);
  dict.SetInteger("top", 3);

  // Starts out holding a value, so the removal has to replace what the pointer already owns.
  std::unique_ptr<Value> out = Value::CreateNullValue();
  EXPECT_TRUE(dict.Remove("a.b", &out));
  int value = 0;
  EXPECT_TRUE(out->GetAsInteger(&value));
  EXPECT_EQ(1, value);
  EXPECT_TRUE(dict.HasKey("a"));  // Remove leaves the emptied parent
  EXPECT_FALSE(dict.Remove("a.b", &out));
  // The path cannot pass through top, which is an integer.
  EXPECT_FALSE(dict.Remove("top.x", nullptr));
  EXPECT_TRUE(dict.RemoveWithoutPathExpansion("top", nullptr));
  EXPECT_FALSE(dict.HasKey("top"));
  EXPECT_FALSE(dict.RemoveWithoutPathExpansion("top", &out));
  value = 0;
  ASSERT_TRUE(out);  // untouched on failure
  EXPECT_TRUE(out->GetAsInteger(&value));
  EXPECT_EQ(1, value);
}

TEST(DictionaryValueTest, RemovePathPrunesEmptiedDictionaries) {
  DictionaryValue dict;
  dict.SetInteger("a.b", 1);
  // Taking out b empties a, so a goes too and the root ends up empty.
  EXPECT_TRUE(dict.RemovePath("a.b", nullptr));
  EXPECT_TRUE(dict.empty());

  dict.SetInteger("x.y.z", 1);
  dict.SetInteger("x.w", 2);
  std::unique_ptr<Value> out;
  // Pruning stops at the first dictionary that still has entries: y is emptied and dropped, while
  // x keeps w.
  EXPECT_TRUE(dict.RemovePath("x.y.z", &out));
  EXPECT_TRUE(out->IsType(Value::TYPE_INTEGER));
  EXPECT_FALSE(dict.Get("x.y", static_cast<const Value**>(nullptr)));
  EXPECT_TRUE(dict.HasKey("x"));  // still holds w
  EXPECT_TRUE(dict.GetInteger("x.w", nullptr));
  EXPECT_FALSE(dict.RemovePath("x.nothing", nullptr));
  EXPECT_TRUE(dict.HasKey("x"));  // a failed removal prunes nothing
}

TEST(DictionaryValueTest, DeepCopyEqualsAndSwap) {
  DictionaryValue dict;
  dict.SetInteger("video.width", 1280);
  dict.SetString("name", "cast");
  ListValue* list = new ListValue;
  list->AppendDouble(0.5);
  list->Append(BinaryValue::CreateWithCopiedBuffer("\x01\x02", 2));
  // The dictionary owns the list from here on, so the raw pointer must not be deleted.
  dict.Set("list", list);

  std::unique_ptr<DictionaryValue> copy = dict.CreateDeepCopy();
  EXPECT_TRUE(dict.Equals(copy.get()));
  EXPECT_TRUE(copy->Equals(&dict));

  // Changes a nested entry of the copy; had the two trees shared the video dictionary, they would
  // still compare equal.
  copy->SetInteger("video.width", 1281);
  EXPECT_FALSE(dict.Equals(copy.get()));
  // Restores the width so that the extra key is the only difference, then compares both ways
  // because one side holds everything the other does.
  copy->SetInteger("video.width", 1280);
  copy->SetBoolean("extra", true);
  EXPECT_FALSE(dict.Equals(copy.get()));
  EXPECT_FALSE(copy->Equals(&dict));

  DictionaryValue other;
  other.SetInteger("only", 1);
  other.Swap(copy.get());
  EXPECT_TRUE(copy->HasKey("only"));
  EXPECT_TRUE(other.HasKey("extra"));

  FundamentalValue one(1), one_double(1.0);
  EXPECT_FALSE(one.Equals(&one_double));  // types differ
  EXPECT_FALSE(one.Equals(Value::CreateNullValue().get()));
  EXPECT_TRUE(Value::CreateNullValue()->Equals(Value::CreateNullValue().get()));
  // The static form accepts null pointers: two nulls are equal, and a null never equals a value.
  EXPECT_TRUE(Value::Equals(nullptr, nullptr));
  EXPECT_FALSE(Value::Equals(&dict, nullptr));
}

TEST(DictionaryValueTest, IteratorWalksKeysInByteOrder) {
  DictionaryValue dict;
  dict.SetInteger("b", 2);
  dict.SetInteger("B", 1);
  dict.SetInteger("a", 3);
  // Key bytes compare as unsigned, so c3 sorts after the ASCII letters: B (42), a (61), b (62),
  // then c3, all in hex.
  dict.SetWithoutPathExpansion("\xc3\xa9", new FundamentalValue(4));
  std::string keys;
  for (DictionaryValue::Iterator it(dict); !it.IsAtEnd(); it.Advance())
    keys += it.key() + ",";
  EXPECT_EQ("B,a,b,\xc3\xa9,", keys);
}

TEST(ListValueTest, SetPadsWithNullsAndReplaces) {
  ListValue list;
  // Setting index 3 of an empty list fills 0 to 2 with null values first, giving size 4.
  EXPECT_TRUE(list.Set(3, new FundamentalValue(7)));
  ASSERT_EQ(4u, list.GetSize());
  for (size_t i = 0; i < 3; ++i) {
    const Value* v = nullptr;
    ASSERT_TRUE(list.Get(i, &v));
    EXPECT_TRUE(v->IsType(Value::TYPE_NULL));
  }
  EXPECT_TRUE(list.Set(1, new StringValue("x")));
  EXPECT_EQ(4u, list.GetSize());
  EXPECT_FALSE(list.Set(0, static_cast<Value*>(nullptr)));
  EXPECT_EQ(4u, list.GetSize());
  list.Append(static_cast<Value*>(nullptr));
  EXPECT_EQ(4u, list.GetSize());

  std::unique_ptr<Value> out;
  EXPECT_TRUE(list.Remove(1, &out));
  EXPECT_TRUE(out->IsType(Value::TYPE_STRING));
  EXPECT_EQ(3u, list.GetSize());
  // Removing index 1 shifted the later elements down, so 3 is now one past the end.
  EXPECT_FALSE(list.Remove(3, &out));

  list.Append(new DictionaryValue);
  const DictionaryValue* dict = nullptr;
  // The appended dictionary lands at index 3; index 0 holds a padding null and 9 is out of range,
  // so both fail.
  EXPECT_TRUE(list.GetDictionary(3, &dict));
  EXPECT_FALSE(list.GetDictionary(0, &dict));
  EXPECT_FALSE(list.GetDictionary(9, &dict));

  ListValue other;
  other.AppendInteger(1);
  other.Swap(&list);
  EXPECT_EQ(1u, list.GetSize());
  EXPECT_EQ(4u, other.GetSize());
}

}  // namespace
}  // namespace base
