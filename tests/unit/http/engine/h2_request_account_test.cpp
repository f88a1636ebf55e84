#include "http/engine/h2_request_account.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tandor::http {
namespace {

constexpr uint64_t kWindow = 100;
constexpr uint64_t kMaxBody = 1000;
constexpr uint64_t kBudget = 3 * kMaxBody;

H2RequestAccount::Limits Small(uint64_t header_allowance = 500) {
  return {.header_allowance = header_allowance,
          .body_budget = kBudget,
          .max_body = kMaxBody,
          .stream_window = kWindow};
}

// Grants as a map, for comparing a whole round at once.
std::map<int32_t, uint64_t> Granted(H2RequestAccount& account) {
  std::map<int32_t, uint64_t> out;
  for (const H2RequestAccount::Grant& g : account.Grants()) out[g.id] += g.bytes;
  return out;
}

// Sends `n` bytes on a stream in window-sized pieces, as a peer would, reopening the window
// after each piece as the session does; returns how many got through.
uint64_t Pour(H2RequestAccount& account, int32_t id, uint64_t n) {
  uint64_t window = kWindow, sent = 0;
  while (sent < n) {
    uint64_t piece = std::min(window, n - sent);
    if (piece == 0) break;
    if (!account.AddBody(id, piece)) return sent;
    window -= piece;
    sent += piece;
    std::map<int32_t, uint64_t> grants = Granted(account);
    window += grants[id];
  }
  return sent;
}

TEST(H2RequestAccountTest, HeaderListsPerRequestAndPerConnection) {
  using V = H2RequestAccount::HeaderVerdict;
  struct Case {
    std::string name;
    std::vector<std::pair<int32_t, uint64_t>> fields;  // stream, size, in order
    std::vector<V> verdicts;
  } cases[] = {
      {"within", {{1, 200}, {1, 300}}, {V::kKeep, V::kKeep}},
      {"one request past the allowance",
       {{1, 400}, {1, 101}, {1, 1}},
       {V::kKeep, V::kTooLarge, V::kDropped}},
      {"two requests past it together",
       {{1, 300}, {3, 150}, {3, 51}},
       {V::kKeep, V::kKeep, V::kConnectionFull}},
      {"the refused one's bytes come back",
       {{1, 300}, {3, 201}, {5, 200}},
       {V::kKeep, V::kConnectionFull, V::kKeep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestMemory server(1 << 20);
    H2RequestAccount account(Small(), &server);
    for (int32_t id : {1, 3, 5}) ASSERT_TRUE(account.Open(id, false));
    std::vector<V> verdicts;
    for (auto [id, n] : c.fields) verdicts.push_back(account.AddHeader(id, n));
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(server.held(), account.unfinished_headers());
  }
}

TEST(H2RequestAccountTest, CompleteListsLeaveTheUnfinishedAllowanceAndCountAsHeld) {
  RequestMemory server(1 << 20);
  H2RequestAccount account(Small(), &server);
  ASSERT_TRUE(account.Open(1, false));
  ASSERT_EQ(account.AddHeader(1, 400), H2RequestAccount::HeaderVerdict::kKeep);
  account.Complete(1);
  ASSERT_TRUE(account.Open(3, false));
  EXPECT_EQ(account.AddHeader(3, 400), H2RequestAccount::HeaderVerdict::kKeep);
  EXPECT_EQ(account.committed(), 400u);
  EXPECT_EQ(server.held(), 800u);
  account.Release(1);
  account.Release(3);
  EXPECT_EQ(server.held(), 0u);
}

TEST(H2RequestAccountTest, BodiesStayWithinTheBudgetAndOneAlwaysMovesOn) {
  struct Case {
    std::string name;
    std::vector<uint64_t> bodies;  // each stream's whole body, poured in stream order
    std::vector<uint64_t> through;
  } cases[] = {
      {"three largest fit", {kMaxBody, kMaxBody, kMaxBody}, {kMaxBody, kMaxBody, kMaxBody}},
      // The fourth is the oldest still sending once the first three are complete: it waits
      // for their handlers rather than passing the budget.
      {"a fourth waits for the complete ones",
       {kMaxBody, kMaxBody, kMaxBody, kMaxBody},
       {kMaxBody, kMaxBody, kMaxBody, 100}},
      {"above the maximum is refused", {kMaxBody + 1}, {kMaxBody}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestMemory server(1 << 20);
    H2RequestAccount account(Small(), &server);
    std::vector<uint64_t> through;
    int32_t id = 1;
    for (uint64_t body : c.bodies) {
      ASSERT_TRUE(account.Open(id, true));
      uint64_t n = Pour(account, id, body);
      through.push_back(n);
      if (n == body) account.Complete(id);
      id += 2;
    }
    EXPECT_EQ(through, c.through);
    EXPECT_LE(account.committed(), kBudget + kWindow);
    EXPECT_EQ(server.held(), account.committed());
  }
}

// Streams that never finish fill the budget between them: the oldest still gets room to
// finish, the younger ones do not, and new ones past the budget are refused.
TEST(H2RequestAccountTest, UnfinishedBodiesCannotStallTheOldest) {
  H2RequestAccount account(Small(), nullptr);
  int32_t id = 1;
  for (; account.Open(id, true); id += 2) {
    Pour(account, id, kWindow);  // each fills its first window and stops
    ASSERT_LT(id, 200) << "streams admitted past the budget";
  }
  EXPECT_LE(account.committed(), kBudget + kWindow);
  // The oldest finishes its body; a younger one gets nothing meanwhile.
  EXPECT_EQ(Pour(account, 1, kMaxBody - kWindow), kMaxBody - kWindow);
  ASSERT_TRUE(account.AddBody(3, kWindow));  // what its open window still let through
  EXPECT_TRUE(Granted(account).empty()) << "the younger ones' windows stay shut";
  account.Complete(1);
  account.Release(1);
  // Served: the next oldest moves on.
  EXPECT_EQ(Granted(account).count(3), 1u);
  EXPECT_TRUE(account.Open(id, true)) << "room again for a new stream";
}

TEST(H2RequestAccountTest, DeclaredLengthNarrowsTheOldestsReserve) {
  H2RequestAccount account(Small(), nullptr);
  ASSERT_TRUE(account.Open(1, true, 150));
  ASSERT_EQ(Pour(account, 1, 100), 100u);  // slow: stops short of its declared 150
  // With the oldest's reserve at 50 rather than a whole body, two younger bodies fit beside it.
  ASSERT_TRUE(account.Open(3, true));
  ASSERT_TRUE(account.Open(5, true));
  EXPECT_EQ(Pour(account, 3, kMaxBody), kMaxBody);
  EXPECT_EQ(Pour(account, 5, kMaxBody), kMaxBody);
}

TEST(H2RequestAccountTest, TheServersCeilingHoldsEveryConnection) {
  RequestMemory server(3 * kWindow);
  H2RequestAccount a(Small(), &server), b(Small(), &server);
  ASSERT_TRUE(a.Open(1, true));
  ASSERT_TRUE(b.Open(1, true));
  ASSERT_TRUE(a.Open(3, true));
  EXPECT_FALSE(b.Open(3, true)) << "no room for another window";
  EXPECT_TRUE(b.Open(5, false)) << "requests without a body are still taken";
  ASSERT_TRUE(a.AddBody(1, kWindow));
  EXPECT_TRUE(a.Grants().empty());
  EXPECT_TRUE(a.WaitingForServer());
  a.Release(3);  // another stream gives back
  EXPECT_EQ(Granted(a)[1], kWindow);
  EXPECT_FALSE(a.WaitingForServer());
}

TEST(H2RequestAccountTest, EverythingIsGivenBackWhenTheConnectionEnds) {
  RequestMemory server(1 << 20);
  {
    H2RequestAccount account(Small(), &server);
    ASSERT_TRUE(account.Open(1, true));
    ASSERT_EQ(account.AddHeader(1, 300), H2RequestAccount::HeaderVerdict::kKeep);
    Pour(account, 1, 500);
    ASSERT_TRUE(account.Open(3, false));
    ASSERT_EQ(account.AddHeader(3, 100), H2RequestAccount::HeaderVerdict::kKeep);
    account.Complete(3);
    EXPECT_GT(server.held(), 0u);
  }
  EXPECT_EQ(server.held(), 0u);
}

}  // namespace
}  // namespace tandor::http
