// Databases: what both engines have to do alike.
#include <atomic>
#include <thread>

#include "postgres_server.h"
#include "sql/pool.h"

namespace vexal::test {
namespace {

using Kind = SqlOutcome::Kind;

class SqlTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    database_ = open();
    ASSERT_NE(database_, nullptr);
    const std::string text = database_->text_type();
    const SqlOutcome made =
        database_->script("CREATE TABLE a (id " + std::string(database_->identity_type()) + ", name " + text +
                          " UNIQUE, size BIGINT); CREATE TABLE b (x " + text + ")");
    ASSERT_TRUE(made.good()) << made.problem;
  }
  std::unique_ptr<Database> open() const {
    std::unique_ptr<Database> database;
    EXPECT_EQ(Database::open(address_, {}, database).problem, "");
    return database;
  }
  SqlOutcome insert(const char* name, int64_t size = 0) {
    return database_->run("INSERT INTO a (name, size) VALUES (?, ?)", {name, size});
  }
  // The first columns of all rows.
  std::string asked(const std::string& sql, std::initializer_list<SqlValue> values = {}) {
    std::string all;
    const SqlOutcome outcome = database_->run(sql, values, [&](const SqlRow& row) {
      all += (row.is_null(0) ? "null" : std::string(row.text(0))) + ",";
      return true;
    });
    return outcome.good() ? all.substr(0, all.find_last_of(',')) : outcome.problem;
  }

  std::unique_ptr<Database> database_;
};

TEST_P(SqlTest, ValuesGoInAndOut) {
  EXPECT_EQ(insert("b\xC3\xA9", 1LL << 40).changed, 1);
  EXPECT_TRUE(insert("").good());
  EXPECT_TRUE(insert("B?", -1).good());
  EXPECT_TRUE(database_->run("INSERT INTO a (name) VALUES (?)", {nullptr}).good());
  const SqlOutcome twice = insert("B?");
  EXPECT_EQ(twice.kind, Kind::Twice);
  EXPECT_TRUE(twice.problem.starts_with(address_ + ": ")) << twice.problem;
  EXPECT_EQ(database_->run("SELECT nothing FROM a").kind, Kind::Failed);
  EXPECT_EQ(database_->run("INSERT INTO a (name) VALUES (?) ON CONFLICT (name) DO NOTHING", {"B?"}).changed,
            0);
  // By bytes, whatever the language of the server is.
  EXPECT_EQ(asked("SELECT name FROM a WHERE name IS NOT NULL ORDER BY name"), ",B?,b\xC3\xA9");
  EXPECT_EQ(asked("SELECT name FROM a WHERE name >= ? AND name < ?", {"b", "b\xF4\x8F\xBF\xBF"}),
            "b\xC3\xA9");
  EXPECT_EQ(asked("SELECT name FROM a WHERE name = 'B?' AND size = ?", {-1}), "B?");
  EXPECT_EQ(asked("SELECT size FROM a WHERE name = ?", {"b\xC3\xA9"}), "1099511627776");
  EXPECT_EQ(asked("SELECT name FROM a ORDER BY id LIMIT ?", {1}), "b\xC3\xA9");
  EXPECT_EQ(asked("SELECT size FROM a WHERE name IS NULL"), "null");
  EXPECT_EQ(asked(std::string("SELECT ") + database_->join_function() +
                  "(name, '+') FROM (SELECT name FROM a WHERE size < 1 ORDER BY id) AS s"),
            "+B?");
  EXPECT_EQ(asked("INSERT INTO a (name) VALUES ('c') RETURNING name"), "c");
  int64_t number = 0;
  EXPECT_TRUE(
      read_number(*database_, "SELECT size FROM a WHERE name = ?", std::vector<SqlValue>{"x"}, number, 7)
          .good());
  EXPECT_EQ(number, 7);
  const std::string blanks(10000, ' ');  // a statement that is not kept
  for (const char* name : {"c", "B?"})
    EXPECT_EQ(asked("SELECT name FROM a" + blanks + "WHERE name = ?", {name}), name);
  for (int i = 0; i < 300; ++i)  // more statements than are kept
    EXPECT_EQ(asked("SELECT " + std::to_string(i) + " FROM a WHERE name = 'c'"), std::to_string(i));
}

TEST_P(SqlTest, TransactionsAreWholeOrNotThere) {
  const auto add = [&](const char* name, Kind end) {
    return database_->transact([&] {
      const SqlOutcome outcome = insert(name, 5);
      return end == Kind::Done ? outcome : SqlOutcome{end, "so it is", 0};
    });
  };
  EXPECT_EQ(add("kept", Kind::Done).changed, 1);
  EXPECT_EQ(add("not kept", Kind::Failed).problem, "so it is");
  EXPECT_THROW(database_->transact([&]() -> SqlOutcome {
    insert("neither");
    throw std::bad_alloc();
  }),
               std::bad_alloc);
  // What has failed is not taken for done.
  EXPECT_EQ(database_
                ->transact([&] {
                  insert("nor this");
                  return insert("kept");
                })
                .kind,
            Kind::Twice);
  EXPECT_EQ(asked("SELECT name FROM a"), "kept");

  // Threads that change one row: none of it is lost.
  DatabasePool pool;
  ASSERT_TRUE(pool.open(address_, {}, 3).good());
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 25; ++n) {
        const SqlOutcome outcome = pool.write([](Database& database) {
          int64_t size = 0;
          const std::string sql = std::string("SELECT size FROM a WHERE name = 'kept'") + database.row_lock();
          SqlOutcome read = read_number(database, sql, {}, size);
          return read.good() ? database.run("UPDATE a SET size = ? WHERE name = 'kept'", {size + 1}) : read;
        });
        EXPECT_EQ(outcome.problem, "");
      }
    });
  }
  threads.clear();
  EXPECT_EQ(asked("SELECT size FROM a"), "105");
}

TEST_P(SqlTest, AnAnswerEndsWhereItIsTold) {
  const std::string many =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000000) SELECT i FROM n";
  int rows = 0;
  EXPECT_EQ(database_->run(many, {}, [&](const SqlRow&) { return ++rows < 10; }).problem, "");
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(database_->run("SELECT count(*) FROM (" + many + ") AS s", {}, nullptr, [] { return true; }).kind,
            Kind::Stopped);
  EXPECT_THROW(database_->run("SELECT 1", {}, [](const SqlRow&) -> bool { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(asked("SELECT 2"), "2");  // which touches nothing else
}

// A server that starts again: what is asked meanwhile waits, and is done once.
TEST_P(SqlTest, ConnectionsAreMadeAgain) {
  if (!server()) GTEST_SKIP() << "a file has no connections";
  PostgresServer& postgres = PostgresServer::get();
  const auto restart = [&] {
    postgres.stop();
    EXPECT_TRUE(postgres.start());
  };
  ASSERT_TRUE(insert("before").good());
  restart();
  EXPECT_EQ(asked("SELECT name FROM a"), "before");
  int runs = 0;
  EXPECT_EQ(database_
                ->transact([&] {
                  const SqlOutcome outcome = insert("within");
                  if (++runs == 1) restart();
                  return outcome.good() ? insert("within too") : outcome;
                })
                .problem,
            "");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(asked("SELECT name FROM a ORDER BY name"), "before,within,within too");
  // A commit of which nobody knows.
  EXPECT_EQ(database_
                ->transact([&] {
                  const SqlOutcome outcome = insert("unsure");
                  restart();
                  return outcome;
                })
                .kind,
            Kind::Lost);
  EXPECT_TRUE(insert("after").good());
  postgres.stop();
  std::jthread starter([&] { EXPECT_TRUE(postgres.start()); });
  EXPECT_EQ(database_->transact([&] { return insert("waited"); }).problem, "");
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlTest, testing::Values("sqlite", "postgres"),
                         [](const auto& engine) { return std::string(engine.param); });

TEST(Sql, AddressesThatAreNotTaken) {
  const support::TempFolder folder;
  folder.write("text", std::string(8192, '?'));
  const struct {
    std::string address;
    Kind kind;
    std::string told;
  } rows[] = {
      {"postgresql://me:secret@localhost/x", Kind::Failed, "a password has no place"},
      {"postgresql://me@localhost/x?password=secret", Kind::Failed, "a password has no place"},
      {"postgresql://me:secret@[localhost/x", Kind::Failed, "no proper postgresql://"},
      {"postgresql://me@/x?host=" + folder.path(), Kind::Lost, "No such file"},
      {folder.path("none/there"), Kind::Failed, "unable to open"},
      {folder.path("text"), Kind::Damaged, "not a database"},
  };
  for (const auto& row : rows) {
    std::unique_ptr<Database> database;
    const SqlOutcome outcome = Database::open(row.address, {}, database);
    EXPECT_EQ(outcome.kind, row.kind) << row.address;
    EXPECT_NE(outcome.problem.find(row.told), std::string::npos) << outcome.problem;
    EXPECT_EQ(outcome.problem.find("secret"), std::string::npos) << outcome.problem;
  }
}

}  // namespace
}  // namespace vexal::test
