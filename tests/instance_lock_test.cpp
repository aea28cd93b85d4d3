/*
 * Checks how InstanceLock shares one lock file between several locks opened in the same process.
 * The fixture makes a temporary settings folder and the path of a lock file that does not exist
 * yet, so the first lock taken on it creates the file. The tests keep the holder alive while they
 * open further locks, then compare the states, identities and notes that both sides report. The
 * last tests cover paths where no lock can be had.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "links.h"
#include "platform/path.h"
#include "temp_dir.h"

namespace {

using State = InstanceLock::State;

class InstanceLockTest : public ::testing::Test {
 protected:
  InstanceLockTest() : folder_(dir_.MakeFolder("settings")), path_(JoinPath(folder_, "x.lock")) {}

  // Other ways to the lock file: through "..", and through a link to its folder where links
  // can be made.
  std::vector<std::string> OtherSpellings() const {
    // The folder has to exist because POSIX systems look up "sub" before they follow the ".."
    // after it.
    dir_.MakeFolder("sub");
    std::vector<std::string> spellings = {
        JoinPath(JoinPath(JoinPath(dir_ / "sub", ".."), "settings"), "x.lock")};
    if (MakeLink(folder_, dir_ / "linked", true))
      spellings.push_back(JoinPath(dir_ / "linked", "x.lock"));
    return spellings;
  }

  // Declared before the two strings because folder_ is made inside it and path_ is built from
  // folder_; members are initialised in the order of declaration.
  TempDir dir_;
  std::string folder_;
  std::string path_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeHoweverTheFileIsReached) {
  auto first = std::make_unique<InstanceLock>(path_);
  ASSERT_EQ(first->state(), State::kTaken) << first->failure()->description;
  EXPECT_FALSE(first->identity().empty());
  for (const std::string& spelling : OtherSpellings()) {
    SCOPED_TRACE(spelling);
    InstanceLock other(spelling);
    EXPECT_EQ(other.state(), State::kHeldByOther);
    // A lock that was not taken still reports the identity, and it is the same however the path
    // was spelled.
    EXPECT_EQ(other.identity(), first->identity());
  }
  // Held while the holder lives, whatever the others did; free once it ends.
  EXPECT_EQ(InstanceLock(path_).state(), State::kHeldByOther);
  first.reset();
  EXPECT_TRUE(dir_.Exists("settings/x.lock")) << "the lock file stays for the next holder";
  for (const std::string& spelling : OtherSpellings()) {
    SCOPED_TRACE(spelling);
    InstanceLock next(spelling);
    EXPECT_EQ(next.state(), State::kTaken);
  }
}

TEST_F(InstanceLockTest, TwoFilesAreTwoLocks) {
  InstanceLock a(path_);
  InstanceLock b(JoinPath(dir_.MakeFolder("other"), "x.lock"));
  EXPECT_EQ(a.state(), State::kTaken);
  EXPECT_EQ(b.state(), State::kTaken);
  EXPECT_NE(a.identity(), b.identity());
}

TEST_F(InstanceLockTest, TheHoldersNoteIsReadByTheOthers) {
  InstanceLock holder(path_);
  InstanceLock other(path_);
  ASSERT_EQ(holder.state(), State::kTaken);
  EXPECT_EQ(other.ReadNote(), "") << "no note yet";
  const std::string long_note = "socket=" + std::string(300, 's') + "\nprocess=12345\n";
  // The notes have 322, 14 and 322 bytes. The short one in the middle would show a tail of the
  // first if writing did not also cut the file.
  for (const std::string& note : {long_note, std::string("socket=/short\n"), long_note}) {
    ASSERT_TRUE(holder.WriteNote(note));
    EXPECT_EQ(other.ReadNote(), note) << "a shorter note replaces a longer one whole";
  }
  EXPECT_FALSE(other.WriteNote("socket=/not-the-holders\n"));
  EXPECT_EQ(other.ReadNote(), long_note);
}

TEST_F(InstanceLockTest, NoLockWhereNoFileCanBeOpened) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"in a missing folder", JoinPath(dir_ / "missing", "x.lock")},
      {"a folder of the lock's name", dir_.MakeFolder("folder.lock")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceLock lock(c.path);
    EXPECT_EQ(lock.state(), State::kUnavailable);
    // An assertion, as the next lines dereference the failure.
    ASSERT_TRUE(lock.failure());
    EXPECT_NE(lock.failure()->description.find(c.path), std::string::npos)
        << lock.failure()->description;
    EXPECT_EQ(lock.identity(), "");
    EXPECT_FALSE(lock.WriteNote("socket=/x\n"));
    EXPECT_EQ(lock.ReadNote(), "");
  }
  EXPECT_FALSE(dir_.Exists("missing"));
}

TEST_F(InstanceLockTest, ALinkOfTheLocksNameIsNotFollowed) {
  // In a folder that others can write to, a link there must not make this process create or
  // lock a file elsewhere.
  if (!MakeLink(dir_ / "target", dir_ / "link.lock", false)) GTEST_SKIP() << kNoLinks;
  InstanceLock lock(dir_ / "link.lock");
  EXPECT_EQ(lock.state(), State::kUnavailable);
  // The link's target was never made, so opening the link to create a file would have brought it
  // into being.
  EXPECT_FALSE(dir_.Exists("target"));
}

}  // namespace
