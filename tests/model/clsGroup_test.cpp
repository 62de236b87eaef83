// SPDX-License-Identifier: MIT
#include "model/clsGroup.h"

#include <string>
#include <vector>

#include "NodeTestSupport.h"
#include "model/modFormat.h"
#include "model/modMain.h"

namespace bramblet {
namespace {

using test::Sys;

// Checks groups, the nodes made from a list of paths separated by ";", against real folders in a
// temporary tree. Each test joins paths into one text, lets CreateDirObj make the group and calls
// PopulateTree, and only then reads the final members and sums. The last test also watches the
// shared state through the event pump while the scan runs. The clock is held at 0, so elapsed time
// plays no part in the results.
class GroupTest : public test::NodeTest {
 protected:
  GroupTest() {
    SetMonotonicClockForTests([] { return 0.0; });
  }
};

// The fourth piece is Data again, written with "/" and a trailing separator. It normalises to the
// path of the first piece and is dropped, so the sum is 10 + 20 + 5 = 35 and not 45.
TEST_F(GroupTest, MembersInListOrderWithARepeatedPlaceSkipped) {
  tree_.File("Data/f", 10);
  tree_.File("data/f", 20);  // another folder on a case-sensitive file system
  tree_.File("Work/sub/f", 5);
  const std::string text = Sys(tree_ / "Data") + " ; " + Sys(tree_ / "data") + ";" +
                           Sys(tree_ / "Work") + ";" + (tree_ / "Data").string() + "/";
  const auto elsewhere = CreateDirObj("\\elsewhere", nullptr);
  const auto group = CreateDirObj("  " + text + " ", elsewhere);

  group->PopulateTree(nullptr);

  ASSERT_EQ(group->Class(), NodeClass::Group);
  EXPECT_EQ(group->Path(), SlashesToBackslashes(text));  // the spaces around ";" stay
  EXPECT_EQ(group->Name(), group->Path());
  EXPECT_EQ(group->Parent(), nullptr);
  ASSERT_NE(group->Children(), nullptr);
  std::vector<std::string> paths;
  for (const auto& member : *group->Children()) {
    paths.push_back(member->Path());
    EXPECT_EQ(member->Class(), NodeClass::Folder);
    EXPECT_EQ(member->Parent(), group) << member->Path();
  }
  EXPECT_EQ(paths, (std::vector<std::string>{Sys(tree_ / "Data"), Sys(tree_ / "data"),
                                             Sys(tree_ / "Work")}));
  EXPECT_EQ(group->OwnSize(), Currency());
  EXPECT_EQ(group->ContentSize(), Currency::FromWhole(35));
  EXPECT_EQ(group->TotalSize(), Currency::FromWhole(35));
  // A populated group gives the same 7306 as an unscanned one does in modMain_test.cpp, so the
  // scan does not change it.
  EXPECT_EQ(group->MostRecentDateChange(), 7306);
  EXPECT_EQ(group->MostRecentDateAccess(), 7306);
  EXPECT_EQ(group->Colour(), kWhite);
  EXPECT_EQ(group->ToolTip(), group->Path() + ": 35");
}

// Two separators in a row leave an empty piece between them, and empty text is short enough to
// become a drive. It adds nothing to the sum: 1 + 0 + 2 = 3.
TEST_F(GroupTest, EmptyPiecesAreMembersToo) {
  tree_.File("A/f", 1);
  tree_.File("B/f", 2);
  const auto group = CreateDirObj(Sys(tree_ / "A") + ";;" + Sys(tree_ / "B"), nullptr);
  group->PopulateTree(nullptr);
  std::vector<NodeClass> classes;
  for (const auto& member : *group->Children()) classes.push_back(member->Class());
  EXPECT_EQ(classes,
            (std::vector<NodeClass>{NodeClass::Folder, NodeClass::Drive, NodeClass::Folder}));
  EXPECT_EQ((*group->Children())[1]->Path(), "");
  EXPECT_EQ(group->TotalSize(), Currency::FromWhole(3));
}

TEST_F(GroupTest, PumpsSeeFinishedMembersAndTheGroupHoldsTheLiveRoot) {
  tree_.File("A/a1/f", 4);
  tree_.File("B/b1/f", 8);
  tree_.Folder("B/b2");
  const std::string a = Sys(tree_ / "A"), b = Sys(tree_ / "B");
  struct View {
    std::string status;
    std::string live;  // "group", a path, or "" for none
    std::size_t members;
  };
  std::vector<View> views;
  // The pump captures this pointer by reference and dereferences it, so it is declared before the
  // callback and has to be set before the first pump.
  std::shared_ptr<iDirObj> group;
  SetEventPump([&] {
    const SharedState& state = modMain();
    std::string live = state.oLiveRoot == nullptr ? ""
                       : state.oLiveRoot == group ? "group"
                                                  : state.oLiveRoot->Path();
    Currency sum;
    for (const auto& member : *group->Children()) sum += member->TotalSize();
    EXPECT_EQ(group->ContentSize(), sum) << state.sStatus;
    views.push_back({state.sStatus, live, group->Children()->Count()});
  });
  modMain().sStatus = "before";
  group = CreateDirObj(a + ";" + b, nullptr);

  group->PopulateTree(nullptr);

  // A member joins Children only when its own scan is done: the count is still 0 while A/a1 is
  // entered and becomes 1 by the time B is.
  const std::vector<View> expected = {
      {a + ";" + b, "", 0},
      {a, "", 0},
      {Sys(tree_ / "A/a1"), "", 0},
      {b, "group", 1},  // from the end of the first member on, the group is drawn
      {Sys(tree_ / "B/b1"), "group", 1},
      {Sys(tree_ / "B/b2"), "group", 1},  // a member's climb never replaces the group
  };
  ASSERT_EQ(views.size(), expected.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].status, expected[i].status) << i;
    EXPECT_EQ(views[i].live, expected[i].live) << i;
    EXPECT_EQ(views[i].members, expected[i].members) << i;
  }
  EXPECT_EQ(modMain().oLiveRoot, group);
  // PopulateTree puts back the status it found, here the marker set before the scan.
  EXPECT_EQ(modMain().sStatus, "before");
  EXPECT_EQ(group->TotalSize(), Currency::FromWhole(12));
}

}  // namespace
}  // namespace bramblet
