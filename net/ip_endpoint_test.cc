/*
 * Checks the end point's text form, family, socket address conversion and equality. Most cases
 * build their end points from literals through the Parse helper, so they depend on the address
 * parser as well. Refusals are tested one cause at a time: a length too short, an empty address,
 * or a foreign family.
 */
#include "net/ip_endpoint.h"

#include <netinet/in.h>

#include <cstring>

#include "gtest/gtest.h"

namespace net {
namespace {

IPEndPoint Parse(const char* text, uint16_t port) {
  IPAddressNumber bytes;
  // An ASSERT cannot be used in a function that returns a value, so a bad literal is reported here
  // and the test goes on with the bytes the parser left.
  EXPECT_TRUE(ParseIPLiteralToNumber(text, &bytes)) << text;
  return IPEndPoint(bytes, port);
}

TEST(IPEndPointTest, ToString) {
  EXPECT_EQ("10.0.0.2:2344", Parse("10.0.0.2", 2344).ToString());
  EXPECT_EQ("[::1]:80", Parse("::1", 80).ToString());
}

TEST(IPEndPointTest, FamilyFollowsAddressLength) {
  EXPECT_EQ(ADDRESS_FAMILY_IPV4, Parse("1.2.3.4", 1).GetFamily());
  EXPECT_EQ(AF_INET, Parse("1.2.3.4", 1).GetSockAddrFamily());
  EXPECT_EQ(ADDRESS_FAMILY_IPV6, Parse("::1", 1).GetFamily());
  EXPECT_EQ(AF_INET6, Parse("::1", 1).GetSockAddrFamily());
  EXPECT_EQ(ADDRESS_FAMILY_UNSPECIFIED, IPEndPoint().GetFamily());
  EXPECT_EQ(0, IPEndPoint().GetSockAddrFamily());
  EXPECT_EQ(AF_UNSPEC, ConvertAddressFamily(ADDRESS_FAMILY_UNSPECIFIED));
  EXPECT_EQ(AF_INET, ConvertAddressFamily(ADDRESS_FAMILY_IPV4));
  EXPECT_EQ(AF_INET6, ConvertAddressFamily(ADDRESS_FAMILY_IPV6));
  // 3 is no enumerator but still a value of the enum (its range is 0..3);
  // a value beyond the range would itself be undefined behaviour.
  EXPECT_EQ(AF_UNSPEC, ConvertAddressFamily(static_cast<AddressFamily>(3)));
}

TEST(IPEndPointTest, SockAddrRoundTrip) {
  for (const IPEndPoint& original : {Parse("192.168.1.20", 2344), Parse("fe80::1", 65535)}) {
    SCOPED_TRACE(original.ToString());
    struct sockaddr_storage storage;
    // Filled with nonzero bytes so that the conversion cannot pass merely because the storage
    // happened to be zero.
    std::memset(&storage, 0xAB, sizeof(storage));
    socklen_t length = sizeof(storage);
    ASSERT_TRUE(original.ToSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &length));
    // The length starts as the size of the whole storage and must come back as the exact size for
    // the family.
    EXPECT_EQ(original.address().size() == 4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), length);
    IPEndPoint back;
    ASSERT_TRUE(back.FromSockAddr(reinterpret_cast<struct sockaddr*>(&storage), length));
    EXPECT_EQ(original, back);
    // Too short by one byte: refused, and the end point stays as it was.
    EXPECT_FALSE(back.FromSockAddr(reinterpret_cast<struct sockaddr*>(&storage), length - 1));
    EXPECT_EQ(original, back);
  }
}

TEST(IPEndPointTest, ToSockAddrRefusesShortLengthAndEmptyAddress) {
  struct sockaddr_storage storage;
  // One byte less than the 16 of sockaddr_in; the 27 below is likewise one less than the 28 of
  // sockaddr_in6.
  socklen_t length = 15;
  EXPECT_FALSE(Parse("10.0.0.2", 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &length));
  length = 27;
  EXPECT_FALSE(Parse("::1", 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &length));
  // Now there is room for either family, so only the empty address can cause the refusal.
  length = sizeof(storage);
  EXPECT_FALSE(IPEndPoint().ToSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &length));
}

TEST(IPEndPointTest, FromSockAddrRefusesOtherFamilies) {
  struct sockaddr_storage storage;
  std::memset(&storage, 0, sizeof(storage));
  // The full storage length is passed below, so the family alone is what gets refused.
  storage.ss_family = AF_UNIX;
  IPEndPoint end_point = Parse("1.2.3.4", 5);
  EXPECT_FALSE(end_point.FromSockAddr(reinterpret_cast<struct sockaddr*>(&storage), sizeof(storage)));
  EXPECT_EQ("1.2.3.4:5", end_point.ToString());
}

TEST(IPEndPointTest, EqualityNeedsPortAndBytes) {
  EXPECT_EQ(Parse("1.2.3.4", 5), Parse("1.2.3.4", 5));
  EXPECT_NE(Parse("1.2.3.4", 5), Parse("1.2.3.4", 6));
  // The mapped form holds the same IPv4 address but has 16 bytes instead of 4, and equality does
  // not translate between the two.
  EXPECT_NE(Parse("1.2.3.4", 5), Parse("::ffff:1.2.3.4", 5));
}

}  // namespace
}  // namespace net
