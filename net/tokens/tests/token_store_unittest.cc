/*
 * Checks the token store at each of its layers: the write-behind tables, the SQLite and in-memory
 * persisters, the store's own rules, the queue used before a store exists, and the origin and
 * filter helpers. The SQLite tests open a database on a background sequence, change records
 * through the persister, and then read the file with the sqlite3 command or by opening it again.
 * Changes sit in memory until a flush, a zero delay or the persister's destruction hands them to
 * that sequence, so a test has to wait for the sequence before it looks at the file. The remaining
 * tests use the in-memory persister or call the helpers directly and need no such wait.
 */
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "net/tokens/memory_token_store_persister.h"
#include "net/tokens/sql_token_store_persister.h"
#include "net/tokens/tests/token_test_util.h"
#include "net/tokens/token_store.h"

namespace net {
namespace {

// For URLs that are meant to be suitable; tests of refused URLs call MakeSuitableTokenOrigin
// themselves.
SuitableTokenOrigin Origin(const std::string& url) {
  std::optional<SuitableTokenOrigin> origin = MakeSuitableTokenOrigin(url);
  EXPECT_TRUE(origin) << url;
  return *origin;
}

// Runs in a separate process, so it sees what has been committed to the file and not the
// persister's cache. Error output is folded into the result, which makes a failed statement show
// up in the comparison. The shell wraps the statement in double quotes, so SQL literals inside it
// use single quotes. Each row printed ends with a newline.
std::string Sql(const base::FilePath& file, const std::string& statement) {
  return RunCommand("sqlite3 '" + file.value() + "' \"" + statement + "\" 2>&1");
}

// Without a time the token's creation_time stays unset, which the deletion rules treat differently
// from an old date.
StoredToken Token(const std::string& body, std::optional<int64_t> unix_seconds, const std::string& key = "k") {
  StoredToken token;
  token.body = body;
  token.signing_key = key;
  if (unix_seconds) token.creation_time = base::Time::FromUnixMicros(*unix_seconds * 1000000);
  return token;
}

class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    // Only the path is set here; the first open creates the database. The name holds a space,
    // which is why commands put the path in quotes.
    file_ = dir_.GetPath().Append("Trust Tokens");
  }

  // Opens the store file and waits for the persister.
  std::unique_ptr<TokenStorePersister> Open(const base::FilePath& path, base::TimeDelta delay, std::string* error) {
    // The callback writes to result and error through raw pointers, so both have to stay alive
    // until Run returns.
    std::unique_ptr<TokenStorePersister> result;
    base::RunLoop run_loop;
    CreateSqlTokenStorePersister(database_runner_, path, delay,
                                 base::BindOnce(
                                     [](std::unique_ptr<TokenStorePersister>* out, std::string* error_out,
                                        base::RepeatingClosure quit, std::unique_ptr<TokenStorePersister> persister,
                                        std::string error) {
                                       *out = std::move(persister);
                                       *error_out = std::move(error);
                                       // Quits last, once both outputs are filled, since the
                                       // waiting function returns them right after the loop ends.
                                       quit.Run();
                                     },
                                     &result, error, run_loop.QuitClosure()));
    run_loop.Run();
    return result;
  }
  // The default delay of an hour keeps the timer from firing during a test, so pending operations
  // stay visible until the test flushes or destroys the persister.
  std::unique_ptr<TokenStorePersister> Open(base::TimeDelta delay = base::Seconds(3600)) {
    std::string error;
    auto persister = Open(file_, delay, &error);
    EXPECT_EQ(error, "");
    return persister;
  }

  // Everything handed to the database sequence has been written.
  void WaitForDatabase() {
    base::RunLoop run_loop;
    // The sequence runs tasks in the order they were posted, so the reply to an empty task comes
    // after all earlier work. Operations still deferred in a table have not been posted and are
    // not covered: call Flush first.
    database_runner_->PostTaskAndReply(base::SourceLocation::Current(), base::BindOnce([] {}),
                                       run_loop.QuitClosure());
    run_loop.Run();
  }

  void CloseAndWait(std::unique_ptr<TokenStorePersister> persister) {
    // Destroying the persister has to come before the wait, so that the work it posts on its way
    // out is ahead of the empty task.
    persister.reset();
    WaitForDatabase();
  }

  // Declared first so that it exists before the runner and is destroyed after it; the run loops
  // and the replies from the database sequence depend on it.
  base::MessageLoop loop_;
  std::shared_ptr<base::SequencedTaskRunner> database_runner_ =
      base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  base::ScopedTempDir dir_;
  base::FilePath file_;
};

TEST_F(TokenStoreTest, UpdatesWithinTheDelayWriteOneRowWithTheLastRecord) {
  auto persister = Open();
  auto& sql = static_cast<SqlTokenStorePersister&>(*persister);
  const SuitableTokenOrigin issuer = Origin("https://issuer.test");
  IssuerConfig first;
  first.tokens = {Token("first", 1700000000)};
  persister->SetIssuerConfig(issuer, std::make_unique<IssuerConfig>(first));
  IssuerConfig second;
  second.tokens = {Token("second", 1700000001, "key-2")};
  persister->SetIssuerConfig(issuer, std::make_unique<IssuerConfig>(second));
  // Deferred operations are kept by key, so the second update of the same issuer adds no entry.
  EXPECT_EQ(sql.issuer_configs().deferred_operations().size(), 1u);
  EXPECT_TRUE(sql.issuer_configs().flush_scheduled());
  // The table already exists at this point, but the row is still only in memory.
  EXPECT_EQ(Sql(file_, "SELECT count(*) FROM token_store_issuer_configs"), "0\n");

  sql.Flush();
  WaitForDatabase();
  EXPECT_EQ(Sql(file_, "SELECT key FROM token_store_issuer_configs"), "https://issuer.test\n");
  const base::FilePath record = dir_.GetPath().Append("record.bin");
  // writefile is a function of the sqlite3 shell that stores the blob's raw bytes, which printing
  // the value as text could spoil. The file then feeds protoc.
  Sql(file_, "SELECT writefile('" + record.value() + "', value) FROM token_store_issuer_configs");
  const std::string decoded = RunCommand("protoc --decode_raw < '" + record.value() + "'");
  // The raw decoding has field numbers only: in a token 1 is the body and 2 the signing key, and
  // the 1 inside the nested time is its seconds. That "first" is absent shows that the second
  // config replaced the first instead of adding to it.
  EXPECT_NE(decoded.find("1: \"second\""), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("2: \"key-2\""), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("1: 1700000001"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("first"), std::string::npos) << decoded;
}

TEST_F(TokenStoreTest, ZeroDelayWritesEveryUpdate) {
  auto persister = Open(base::TimeDelta());
  auto& sql = static_cast<SqlTokenStorePersister&>(*persister);
  // An empty config is still a record and gets its own row. No Flush follows: with a zero delay
  // the update goes to the sequence at once and leaves nothing deferred.
  persister->SetTopLevelConfig(Origin("https://site.test"), std::make_unique<TopLevelConfig>());
  EXPECT_TRUE(sql.top_level_configs().deferred_operations().empty());
  EXPECT_FALSE(sql.top_level_configs().flush_scheduled());
  WaitForDatabase();
  EXPECT_EQ(Sql(file_, "SELECT key FROM token_store_toplevel_configs"), "https://site.test\n");
}

TEST_F(TokenStoreTest, DeleteTurnsAPendingUpdateIntoADelete) {
  auto persister = Open();
  auto& table = static_cast<SqlTokenStorePersister&>(*persister).top_level_configs();
  table.Update("https://a.test", TopLevelConfig{});
  table.DeleteKeys({"https://a.test"});
  // The entry becomes a delete instead of vanishing, although this key never reached the file. A
  // row with the same key could be there from an earlier flush, and dropping the entry would leave
  // it behind.
  ASSERT_EQ(table.deferred_operations().size(), 1u);
  EXPECT_EQ(table.deferred_operations().at("https://a.test"), DeferredOperation::kDelete);
  TopLevelConfig out;
  EXPECT_FALSE(table.TryGet("https://a.test", &out));
}

TEST_F(TokenStoreTest, ReopenedFileGivesTheSameStore) {
  const SuitableTokenOrigin issuer = Origin("https://issuer.test");
  const SuitableTokenOrigin site = Origin("https://site.test:8443");
  RedemptionRecord record;
  record.body = "redemption";
  record.token_verification_key = "vk";
  record.creation_time = base::Time::FromUnixMicros(1700000000123456);
  record.lifetime = 3600;
  {
    // The store owns the persister and goes at the end of this block. The hour's delay has not
    // passed and nothing calls Flush, so the records reach the file through the destruction alone.
    TokenStore store(Open(), nullptr);
    store.AddTokens(issuer, {{"a"}, {"b"}}, "signing");
    store.RecordIssuance(issuer);
    ASSERT_TRUE(store.SetAssociation(issuer, site));
    store.SetRedemptionRecord(issuer, site, record);
  }
  WaitForDatabase();
  auto reopened = Open();
  auto issuer_config = reopened->GetIssuerConfig(issuer);
  ASSERT_TRUE(issuer_config);
  ASSERT_EQ(issuer_config->tokens.size(), 2u);
  EXPECT_EQ(issuer_config->tokens[1].body, "b");
  EXPECT_EQ(issuer_config->tokens[1].signing_key, "signing");
  EXPECT_TRUE(issuer_config->last_issuance_time);
  auto top_level = reopened->GetTopLevelConfig(site);
  ASSERT_TRUE(top_level);
  EXPECT_EQ(top_level->associated_issuers, std::vector<std::string>{"https://issuer.test"});
  auto pair = reopened->GetIssuerTopLevelPairConfig(issuer, site);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->redemption_record, record);
  // After a single redemption there is no earlier one, and time zero stands in for it. The
  // record's own time above has a fraction of .123456 s, so the comparison also catches a loss of
  // microseconds.
  EXPECT_EQ(pair->penultimate_redemption_time, base::Time::FromUnixMicros(0));
  // The key is ordered.
  EXPECT_FALSE(reopened->GetIssuerTopLevelPairConfig(site, issuer));
}

TEST_F(TokenStoreTest, CorruptRowsAreDroppedAndDeleted) {
  // Opening and closing once creates the tables, so that the rows below can be inserted from
  // outside.
  CloseAndWait(Open());
  IssuerConfig good;
  good.tokens = {Token("ok", 1700000000)};
  const std::string hex = Hex(good.Serialize());
  // In X'0AFF01' the tag 0x0A announces field 1 and FF 01 a length of 127 + 128 = 255 with no
  // bytes after it, so the value cannot parse. The third row is the reverse: a good value under a
  // bad key.
  Sql(file_, "INSERT INTO token_store_issuer_configs VALUES ('https://bad.test', X'0AFF01'), "
             "('https://good.test', X'" + hex + "'), ('not an origin', X'" + hex + "')");
  auto persister = Open();
  auto& sql = static_cast<SqlTokenStorePersister&>(*persister);
  // Loading parses values and not keys, so "not an origin" is kept for now and only one row counts
  // as dropped.
  EXPECT_EQ(sql.issuer_configs().dropped_rows(), 1u);
  EXPECT_FALSE(persister->GetIssuerConfig(Origin("https://bad.test")));
  // There is no flush or wait before this read: the unparsable row has to be gone from the file by
  // the time Open returns.
  EXPECT_EQ(Sql(file_, "SELECT key FROM token_store_issuer_configs ORDER BY key"),
            "https://good.test\nnot an origin\n");
  // Keys that are not origins are not counted, and go at the next deletion without counting as a
  // change.
  const std::map<SuitableTokenOrigin, int> counts = persister->GetStoredTokenCounts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.begin()->first, Origin("https://good.test"));
  // The key filter takes no origin, so the good row stays. The malformed key is removed
  // regardless, and the result is still false because no valid record changed.
  EXPECT_FALSE(persister->DeleteIssuerConfigs([](const SuitableTokenOrigin&) { return false; },
                                              [](base::Time) { return true; }));
  // The removal is a deferred delete like any other and needs a flush to reach the file.
  sql.Flush();
  WaitForDatabase();
  EXPECT_EQ(Sql(file_, "SELECT key FROM token_store_issuer_configs"), "https://good.test\n");
}

TEST_F(TokenStoreTest, UnopenablePathIsReportedAndTheStoreRunsInMemory) {
  const base::FilePath blocker = dir_.GetPath().Append("plain-file");
  ASSERT_TRUE(base::WriteFile(blocker, "x"));
  std::string error;
  // The parent path runs through a plain file, so the directory cannot be made. The caller gets
  // both an error text and a working persister, never null.
  auto persister = Open(blocker.Append("sub").Append("Trust Tokens"), base::Seconds(1), &error);
  EXPECT_NE(error, "");
  ASSERT_TRUE(persister);
  EXPECT_TRUE(dynamic_cast<MemoryTokenStorePersister*>(persister.get()));
  TokenStore store(std::move(persister), nullptr);
  const SuitableTokenOrigin issuer = Origin("https://issuer.test");
  store.AddTokens(issuer, {{"a"}}, "k");
  EXPECT_EQ(store.CountTokens(issuer), 1);

  // A file that is not a database.
  const base::FilePath garbage = dir_.GetPath().Append("garbage");
  ASSERT_TRUE(base::WriteFile(garbage, std::string(4096, 'g')));
  EXPECT_TRUE(Open(garbage, base::Seconds(1), &error));
  // The callback assigns the error on every open, so the text left from the first failure cannot
  // satisfy this check.
  EXPECT_NE(error, "");
}

TEST_F(TokenStoreTest, PairKeysSortAsPairs) {
  auto persister = Open();
  const std::vector<std::string> origins = {"https://a.test", "https://a.test:8443", "https://a.test.x",
                                            "http://localhost", "https://b.test"};
  IssuerTopLevelPairConfig config;
  config.last_redemption_time = base::Time::FromUnixMicros(0);
  config.penultimate_redemption_time = base::Time::FromUnixMicros(0);
  std::vector<std::pair<std::string, std::string>> expected;
  for (const std::string& issuer : origins)
    for (const std::string& top_level : origins) {
      persister->SetIssuerTopLevelPairConfig(Origin(issuer), Origin(top_level),
                                             std::make_unique<IssuerTopLevelPairConfig>(config));
      expected.emplace_back(issuer, top_level);
    }
  std::sort(expected.begin(), expected.end());
  std::vector<std::pair<std::string, std::string>> walked;
  for (const auto& [key, record] : static_cast<SqlTokenStorePersister&>(*persister).pair_configs().records()) {
    // A serialized origin holds no space, so the first one found is the separator.
    const size_t space = key.find(' ');
    walked.emplace_back(key.substr(0, space), key.substr(space + 1));
  }
  EXPECT_EQ(walked, expected);
}

TEST_F(TokenStoreTest, Limits) {
  TokenStore store(std::make_unique<MemoryTokenStorePersister>(), nullptr);
  const SuitableTokenOrigin site = Origin("https://site.test");
  const SuitableTokenOrigin one = Origin("https://one.test"), two = Origin("https://two.test"),
                            three = Origin("https://three.test");
  EXPECT_TRUE(store.SetAssociation(one, site));
  EXPECT_TRUE(store.SetAssociation(two, site));
  // A top-level site takes two issuers. The third is refused, while repeating an existing one
  // succeeds without using a place.
  EXPECT_FALSE(store.SetAssociation(three, site));
  EXPECT_TRUE(store.SetAssociation(one, site));
  EXPECT_TRUE(store.IsAssociated(two, site));
  EXPECT_FALSE(store.IsAssociated(three, site));

  std::vector<IssuedToken> tokens;
  for (int i = 0; i < 600; ++i) tokens.push_back({"t" + std::to_string(i)});
  store.AddTokens(one, tokens, "k");
  // An issuer holds at most 500 tokens. Of t0 to t599 the first 500 are kept and the surplus at
  // the end is dropped, so the last is t499; adding to a full issuer changes nothing.
  EXPECT_EQ(store.CountTokens(one), 500);
  auto config = store.persister().GetIssuerConfig(one);
  EXPECT_EQ(config->tokens.back().body, "t499");
  store.AddTokens(one, {{"more"}}, "k");
  EXPECT_EQ(store.CountTokens(one), 500);
}

TEST_F(TokenStoreTest, TokensAndRedemptions) {
  TokenStore store(std::make_unique<MemoryTokenStorePersister>(), nullptr);
  const SuitableTokenOrigin issuer = Origin("https://issuer.test"), site = Origin("https://site.test");
  store.AddTokens(issuer, {{"same"}, {"other"}, {"same"}}, "old");
  store.AddTokens(issuer, {{"new"}}, "current");
  // The token passed here has key "k" and no date, while the stored ones have key "old": the body
  // alone decides the match. Only the first of the two "same" tokens goes, which leaves other,
  // same, new.
  store.DeleteToken(issuer, Token("same", std::nullopt));
  auto config = store.persister().GetIssuerConfig(issuer);
  ASSERT_EQ(config->tokens.size(), 3u);
  EXPECT_EQ(config->tokens[0].body, "other");
  EXPECT_EQ(config->tokens[1].body, "same");
  // The list names the signing keys to keep, so the two tokens signed with "old" go. An empty
  // list, as below, keeps none.
  store.PruneStaleIssuerState(issuer, {"current"});
  EXPECT_EQ(store.CountTokens(issuer), 1);
  EXPECT_EQ(store.RetrieveMatchingToken(issuer)->body, "new");
  store.PruneStaleIssuerState(issuer, {});
  EXPECT_EQ(store.CountTokens(issuer), 0);
  EXPECT_FALSE(store.RetrieveMatchingToken(issuer));

  RedemptionRecord record;
  record.body = "r1";
  store.SetRedemptionRecord(issuer, site, record);
  auto times = store.RedemptionTimes(issuer, site);
  ASSERT_TRUE(times);
  // The pair is the last redemption time and the one before it, with zero for a missing earlier
  // one.
  EXPECT_EQ(times->second, base::Time::FromUnixMicros(0));
  const base::Time first = times->first;
  record.body = "r2";
  store.SetRedemptionRecord(issuer, site, record);
  times = store.RedemptionTimes(issuer, site);
  // The second redemption moves the former last time into second place and replaces the stored
  // record.
  EXPECT_EQ(times->second, first);
  EXPECT_EQ(store.persister().GetIssuerTopLevelPairConfig(issuer, site)->redemption_record->body, "r2");
}

TEST(PendingTokenStoreTest, RunsQueuedOperationsInOrderOnceTheStoreArrives) {
  PendingTokenStore pending;
  std::vector<std::string> seen;
  const SuitableTokenOrigin issuer = Origin("https://issuer.test");
  for (const char* body : {"one", "two", "three"})
    pending.ExecuteOrEnqueue(base::BindOnce(
        [](std::vector<std::string>* log, SuitableTokenOrigin origin, std::string token, TokenStore* store) {
          store->AddTokens(origin, {{token}}, "k");
          // Logging the running count shows both the order and that the three operations share one
          // store: 1, 2, 3.
          log->push_back(token + ":" + std::to_string(store->CountTokens(origin)));
        },
        &seen, issuer, std::string(body)));
  EXPECT_TRUE(seen.empty());
  pending.SetStore(std::make_unique<TokenStore>(std::make_unique<MemoryTokenStorePersister>(), nullptr));
  // No run loop is involved: SetStore runs the queue before it returns, and later operations run
  // inside ExecuteOrEnqueue itself.
  EXPECT_EQ(seen, (std::vector<std::string>{"one:1", "two:2", "three:3"}));
  pending.ExecuteOrEnqueue(base::BindOnce(
      [](std::vector<std::string>* log, TokenStore*) { log->push_back("now"); }, &seen));
  EXPECT_EQ(seen.back(), "now");
}

TEST_F(TokenStoreTest, EntryLimitEvictsTheGreatestKey) {
  auto manager = std::make_shared<RecordTableManager>(database_runner_);
  CachedRecordTable<TopLevelConfig> table(manager, std::make_shared<KeyedRecordTable>("limited"), base::Seconds(60),
                                          2);
  table.Load();  // no database: an empty cache
  table.Update("a", {});
  table.Update("b", {});
  // Flushing empties the deferred operations, so the checks at the end see only what adding "c"
  // caused.
  table.Flush();
  table.Update("c", {});
  EXPECT_EQ(table.records().size(), 2u);
  EXPECT_TRUE(table.records().contains("a"));
  // "c" is itself the greatest of the three keys, yet it stays: the record being written is spared
  // and "b", the greatest of the others, makes room. Its eviction is also queued as a delete, so
  // that the row goes from the table too.
  EXPECT_TRUE(table.records().contains("c"));
  ASSERT_EQ(table.deferred_operations().size(), 2u);
  EXPECT_EQ(table.deferred_operations().at("b"), DeferredOperation::kDelete);
  EXPECT_EQ(table.deferred_operations().at("c"), DeferredOperation::kUpdate);
}

TEST(TokenDeletionFilterTest, ShouldDeleteForFilter) {
  const SuitableTokenOrigin origin = *MakeSuitableTokenOrigin("https://www.example.com");
  struct Case {
    uint32_t mode;
    std::vector<std::string> domains;
    std::vector<std::string> origins;
    bool expected;
  } cases[] = {
      {0, {}, {}, false},
      {1, {}, {}, true},
      {0, {"example.com"}, {}, true},
      {1, {"example.com"}, {}, false},
      {0, {"www.example.com"}, {}, false},
      {0, {}, {"https://www.example.com"}, true},
      {0, {}, {"https://example.com"}, false},
      {7, {}, {"https://www.example.com"}, true},
  };
  for (const Case& c : cases) {
    TokenDeletionFilter filter;
    filter.mode = c.mode;
    filter.domains = c.domains;
    for (const std::string& o : c.origins) filter.origins.push_back(*MakeSuitableTokenOrigin(o));
    EXPECT_EQ(TokenStore::ShouldDeleteForFilter(filter, origin), c.expected)
        << c.mode << " " << c.domains.size() << " " << c.origins.size();
  }
}

// Suitable means https, or http on localhost and loopback addresses. Serializing lowers the case
// of the host and drops the path, the query and the default port.
TEST(SuitableTokenOriginTest, Origins) {
  struct Case {
    const char* url;
    const char* serialized;  // null: not suitable
  } cases[] = {
      {"https://Issuer.Test/path?q", "https://issuer.test"},
      {"https://issuer.test:443", "https://issuer.test"},
      {"https://issuer.test:8443/", "https://issuer.test:8443"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:81", "http://[::1]:81"},
      {"http://issuer.test", nullptr},
      {"wss://issuer.test", nullptr},
      {"file:///tmp/x", nullptr},
      {"not a url", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<SuitableTokenOrigin> origin = MakeSuitableTokenOrigin(c.url);
    if (!c.serialized) {
      EXPECT_FALSE(origin) << c.url;
      continue;
    }
    ASSERT_TRUE(origin) << c.url;
    EXPECT_EQ(origin->Serialize(), c.serialized);
    // Row keys are serialized origins that are parsed again when filters run, so the round trip
    // has to give an equal origin.
    EXPECT_EQ(MakeSuitableTokenOrigin(origin->Serialize()), origin);
  }
}

// The deletion rules hold for both persisters: each case starts from the same records.
class DeletionTest : public TokenStoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks the persister: true for SQLite, false for memory.
  std::unique_ptr<TokenStorePersister> Make() {
    return GetParam() ? Open() : std::make_unique<MemoryTokenStorePersister>();
  }
};

// An issuer loses its matching tokens and goes altogether once none is left, so b, with one token,
// drops to -1. Top-level configs ignore the time filter. A pair is taken if either of its origins
// matches; for b and c the record's creation time of 150 s then decides, not the redemption times
// of zero, so "before 150" keeps it and "before 160" takes it.
TEST_P(DeletionTest, Filters) {
  const SuitableTokenOrigin a = Origin("https://a.test"), b = Origin("https://b.test"), c = Origin("https://c.test");
  auto fill = [&](TokenStorePersister& p) {
    IssuerConfig config;
    config.tokens = {Token("old", 100), Token("new", 200), Token("undated", std::nullopt)};
    p.SetIssuerConfig(a, std::make_unique<IssuerConfig>(config));
    config.tokens = {Token("old", 100)};
    p.SetIssuerConfig(b, std::make_unique<IssuerConfig>(config));
    p.SetTopLevelConfig(c, std::make_unique<TopLevelConfig>());
    IssuerTopLevelPairConfig pair;
    pair.last_redemption_time = pair.penultimate_redemption_time = base::Time::FromUnixMicros(0);
    p.SetIssuerTopLevelPairConfig(a, c, std::make_unique<IssuerTopLevelPairConfig>(pair));  // no record
    pair.redemption_record.emplace();
    pair.redemption_record->creation_time = base::Time::FromUnixMicros(150 * 1000000);
    p.SetIssuerTopLevelPairConfig(b, c, std::make_unique<IssuerTopLevelPairConfig>(pair));
  };
  auto origins = [](std::vector<SuitableTokenOrigin> list) {
    // The list is captured by value because the returned filter outlives the call.
    return [list](const SuitableTokenOrigin& o) { return std::find(list.begin(), list.end(), o) != list.end(); };
  };
  auto before = [](int64_t seconds) {
    return [seconds](base::Time t) { return t < base::Time::FromUnixMicros(seconds * 1000000); };
  };
  auto always = [](base::Time) { return true; };
  struct Case {
    const char* name;
    TokenOriginFilter keys;
    TokenTimeFilter times;
    bool issuers_changed, top_levels_changed, pairs_changed;
    int tokens_a, tokens_b;  // -1: no record
    bool pair_ac, pair_bc;
  } cases[] = {
      {"nothing", origins({}), always, false, false, false, 3, 1, true, true},
      {"origin a, all times", origins({a}), always, true, false, true, -1, 1, false, true},
      // The undated token goes with any deletion that takes its issuer.
      {"origin a, before 150", origins({a}), before(150), true, false, true, 1, 1, false, true},
      {"origin b, before 150", origins({b}), before(150), true, false, false, 3, -1, true, true},
      {"origin c (top level), before 160", origins({c}), before(160), false, true, true, 3, 1, false, false},
      {"origin c, before 100", origins({c}), before(100), false, true, true, 3, 1, false, true},
      {"both origins, before 300", origins({a, b}), before(300), true, false, true, -1, -1, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto persister = Make();
    // In the SQLite run the cases share one file, so a persister can start with rows left by the
    // case before. fill writes all five records again, which puts every case back to the same
    // start.
    fill(*persister);
    EXPECT_EQ(persister->DeleteIssuerConfigs(test.keys, test.times), test.issuers_changed);
    EXPECT_EQ(persister->DeleteTopLevelConfigs(test.keys), test.top_levels_changed);
    EXPECT_EQ(persister->DeleteIssuerTopLevelPairConfigs(test.keys, test.times), test.pairs_changed);
    auto count = [&](const SuitableTokenOrigin& o) {
      auto config = persister->GetIssuerConfig(o);
      return config ? static_cast<int>(config->tokens.size()) : -1;
    };
    EXPECT_EQ(count(a), test.tokens_a);
    EXPECT_EQ(count(b), test.tokens_b);
    EXPECT_EQ(persister->GetIssuerTopLevelPairConfig(a, c) != nullptr, test.pair_ac);
    EXPECT_EQ(persister->GetIssuerTopLevelPairConfig(b, c) != nullptr, test.pair_bc);
    if (test.tokens_a == 1) {
      EXPECT_EQ(persister->GetIssuerConfig(a)->tokens[0].body, "new");
    }
  }
  // For SQLite this opens the file as the last case left it: no issuers and no pairs, but still
  // the config of c, which the filter for a does not touch. A new last case that leaves issuers
  // behind would break the count check below.
  auto empty = Make();
  EXPECT_FALSE(empty->DeleteIssuerConfigs(origins({a}), always));
  EXPECT_FALSE(empty->DeleteTopLevelConfigs(origins({a})));
  EXPECT_FALSE(empty->DeleteIssuerTopLevelPairConfigs(origins({a}), always));
  EXPECT_TRUE(empty->GetStoredTokenCounts().empty());
}

INSTANTIATE_TEST_SUITE_P(Persisters, DeletionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sql" : "Memory"; });

TEST_F(TokenStoreTest, MalformedPairKeysGoWithoutCountingAsAChange) {
  CloseAndWait(Open());
  IssuerTopLevelPairConfig pair;
  pair.last_redemption_time = pair.penultimate_redemption_time = base::Time::FromUnixMicros(0);
  const std::string hex = Hex(pair.Serialize());
  // The values are all valid, so the three rows survive loading. One key has three parts, one has
  // an http origin that is not suitable, and the last is well formed and is the one left.
  Sql(file_, "INSERT INTO token_store_issuer_top_level_pair_config VALUES "
             "('https://a.test https://b.test https://c.test', X'" + hex + "'), "
             "('https://a.test http://b.test', X'" + hex + "'), ('https://a.test https://b.test', X'" + hex + "')");
  auto persister = Open();
  EXPECT_FALSE(persister->DeleteIssuerTopLevelPairConfigs([](const SuitableTokenOrigin&) { return false; },
                                                          [](base::Time) { return true; }));
  EXPECT_EQ(static_cast<SqlTokenStorePersister&>(*persister).pair_configs().records().size(), 1u);
}

}  // namespace
}  // namespace net
