// SPDX-License-Identifier: MIT
// Data sources and field data links on every engine: the order of notifications, posting asks
// modified links for their data, and links bound and released as tables open, close and go away.
#include <gtest/gtest.h>

#include "db/DbTestKit.h"

namespace fonora::dbtest {
namespace {

// A data-aware component bound to a blob field the way the recording component is: it holds
// a "pending recording" that it stores when the record is posted and drops on any data
// change, and it forgets its data source when that is freed.
class TBoundComponent : public TComponent {
 public:
  // The log belongs to the test and is held by reference, so it must outlive the component.
  // Sharing it puts the events of link, source and table into one sequence.
  explicit TBoundComponent(std::vector<std::string>& Log) : fLog(Log) {
    fLink.OnDataChange = [this](TObject*) {
      fLog.push_back("link DataChange");
      fPending.reset();
    };
    fLink.OnEditingChange = [this](TObject*) {
      fLog.push_back(std::string("link EditingChange ") + (fLink.Editing() ? "on" : "off"));
    };
    fLink.OnUpdateData = [this](TObject*) { UpdateData(); };
    fLink.OnActiveChange = [this](TObject*) {
      fLog.push_back(std::string("link ActiveChange ") + (fLink.Active() ? "on" : "off"));
    };
  }
  // Members are destroyed in reverse order, fPending before fLink. Detaching here means that a
  // handler called on the way still finds fPending alive.
  ~TBoundComponent() override { fLink.SetDataSource(nullptr); }

  TDataSource* DataSource() const { return fLink.DataSource(); }
  void SetDataSource(TDataSource* Value) {
    fLink.SetDataSource(Value);
    // Asks the source to report its own destruction, which arrives in Notification; without it the
    // link would keep a dangling pointer.
    if (Value) Value->FreeNotification(this);
  }
  TFieldDataLink& Link() { return fLink; }

  // Starts "recording": the record goes into edit state and the link is marked modified.
  void Record(const std::string& Sound) {
    fLink.Edit();
    fLink.Modified();
    // Set last, because the change to edit state in Edit reports a data change, and that handler
    // clears fPending.
    fPending = Sound;
  }
  bool Pending() const { return fPending.has_value(); }
  std::string StoredAtUpdate;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // Compares with the link's current source, so the removal of other components changes nothing
    // here.
    if (Operation == opRemove && AComponent == fLink.DataSource()) SetDataSource(nullptr);
  }

 private:
  void UpdateData() {
    fLog.push_back("link UpdateData");
    // Without a pending recording no stream is opened, as opening and closing one for writing
    // could replace the stored value.
    if (!fPending) return;
    // A copy, because a data change reported while the stream is in use clears fPending.
    const std::string sound = *fPending;
    auto s = fLink.DataSet()->CreateBlobStream(fLink.Field(), bmWrite);
    // A sound of 5 bytes goes out as one piece of 5; the last piece is whatever remains below
    // 8000.
    for (size_t pos = 0; pos < sound.size(); pos += 8000)
      s->WriteBuffer(sound.data() + pos,
                     static_cast<int32_t>(std::min<size_t>(8000, sound.size() - pos)));
    s.reset();  // closing reports the field change, which drops the pending recording
    fLog.push_back(Pending() ? "still pending" : "stored");
  }

  std::vector<std::string>& fLog;
  TFieldDataLink fLink;
  // Optional, so that an empty recording still differs from none.
  std::optional<std::string> fPending;
};

class LinksTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked before the
    // tables are made.
    if (IsSkipped()) return;
    CreateDemoTable();
    // Two records, so that Next has one to move to.
    AddRecords({"a", "b"});
    fTable = OpenTable();
    // Owned by the test and deleted in TearDown; a case that deletes it earlier must set the
    // pointer to null.
    fSource = new TDataSource();
    fSource->SetDataSet(fTable.get());
    fSource->OnDataChange = [this](TObject*, TField* f) {
      fLog.push_back("source DataChange " + (f ? f->FieldName() : std::string("nil")));
    };
    fSource->OnStateChange = [this](TObject*) {
      fLog.push_back("source StateChange " + std::to_string(fSource->State()));
    };
    fComp = std::make_unique<TBoundComponent>(fLog);
    fComp->SetDataSource(fSource);
    fComp->Link().SetFieldName("Voice");
    // Queries the database and not the table, so the log shows what the row holds at the moment of
    // this event.
    fTable->BeforePost = [this](TDataSet*) {
      fLog.push_back("BeforePost stored=" +
                     Query("SELECT " + Bytes("\"Voice\"") + " FROM db WHERE " + Key() + " = 1"));
    };
    fTable->AfterPost = [this](TDataSet*) { fLog.push_back("AfterPost"); };
    fTable->AfterCancel = [this](TDataSet*) { fLog.push_back("AfterCancel"); };
    fTable->AfterScroll = [this](TDataSet*) { fLog.push_back("AfterScroll"); };
    // Binding the component and its field may already have logged events; each case starts from an
    // empty log.
    fLog.clear();
  }
  void TearDown() override {
    // The component goes before the source it is bound to, and the source before its table. The
    // null pointers left by a skipped or freeing case do no harm here.
    fComp.reset();
    delete fSource;
    fTable.reset();
    DbTest::TearDown();
  }

  std::vector<std::string> fLog;
  std::unique_ptr<TTable> fTable;
  TDataSource* fSource = nullptr;
  std::unique_ptr<TBoundComponent> fComp;
};

using Log = std::vector<std::string>;

TEST_P(LinksTest, PostAsksModifiedLinksForTheirDataBeforeTheRowIsWritten) {
  fComp->Record("sound");
  // States are logged as numbers: 2 is edit, 1 browse and 0 inactive. For each change the link
  // hears of it before the source's own handler.
  EXPECT_EQ(fLog, (Log{"link EditingChange on", "source StateChange 2", "link DataChange",
                       "source DataChange nil"}));
  fLog.clear();
  fTable->Post();
  // The link writes its data before BeforePost runs, yet the row still holds the old voice there:
  // the stream filled only the record's buffer.
  EXPECT_EQ(fLog,
            (Log{"link UpdateData", "link DataChange", "source DataChange Voice", "stored",
                 "BeforePost stored=voice of a", "link EditingChange off", "source StateChange 1",
                 "link DataChange", "source DataChange nil", "AfterPost"}));
  EXPECT_EQ(Query("SELECT " + Bytes("\"Voice\"") + " FROM db WHERE " + Key() + " = 1"), "sound");
  // A second post has nothing to store.
  EXPECT_NE(ErrorOf([&] { fTable->Post(); }), "");
}

TEST_P(LinksTest, RecordingThenMovingToAnotherRecordStoresTheRecording) {
  const std::string sound(20000, 's');  // three pieces: 8000, 8000, 4000
  fComp->Record(sound);
  fLog.clear();
  fTable->Next();
  // Moving posts first. The first whole-record change comes from the end of the post and the
  // second from the move, hence two pairs before AfterScroll.
  EXPECT_EQ(fLog, (Log{"link UpdateData", "link DataChange", "source DataChange Voice", "stored",
                       "BeforePost stored=voice of a", "link EditingChange off",
                       "source StateChange 1", "link DataChange", "source DataChange nil",
                       "AfterPost", "link DataChange", "source DataChange nil", "AfterScroll"}));
  EXPECT_EQ(fTable->RecNo(), 2);
  // Key 1 is the record that was left, so the recording did not land in the one moved to.
  EXPECT_EQ(Query("SELECT " + Bytes("\"Voice\"") + " FROM db WHERE " + Key() + " = 1"), sound);
}

TEST_P(LinksTest, CancelAfterRecordingKeepsTheEarlierContent) {
  fComp->Record("sound");
  fLog.clear();
  fTable->Cancel();
  // There is no "link UpdateData" here: cancelling does not ask for the recording, and the data
  // change it reports drops it.
  EXPECT_EQ(fLog, (Log{"link EditingChange off", "source StateChange 1", "link DataChange",
                       "source DataChange nil", "AfterCancel"}));
  EXPECT_FALSE(fComp->Pending());
  EXPECT_EQ(fComp->Link().Field()->AsString(), "voice of a");
}

TEST_P(LinksTest, ResetDropsTheLinksPendingEdit) {
  fComp->Record("sound");
  // Reset clears the link's modified flag and its pending sound but leaves the table in edit
  // state, so the Post below is still allowed.
  fComp->Link().Reset();
  EXPECT_FALSE(fComp->Pending());
  EXPECT_FALSE(fComp->Link().IsModified());
  fLog.clear();
  fTable->Post();
  EXPECT_EQ(std::find(fLog.begin(), fLog.end(), "link UpdateData"), fLog.end());
  EXPECT_EQ(Query("SELECT " + Bytes("\"Voice\"") + " FROM db WHERE " + Key() + " = 1"),
            "voice of a");
}

TEST_P(LinksTest, ChangesOfOtherFieldsDoNotReachTheFieldLink) {
  fTable->Edit();
  fLog.clear();
  fTable->FieldByName("Name")->SetAsString("n");
  // The source reports the change with the field's name, and the link bound to Voice stays silent;
  // a change reported with nil reaches it too.
  EXPECT_EQ(fLog, (Log{"source DataChange Name"}));
  fTable->Refresh();  // posts, then re-reads: a whole-record change
  EXPECT_EQ(fLog.back(), "source DataChange nil");
  EXPECT_NE(std::find(fLog.begin(), fLog.end(), "link DataChange"), fLog.end());
}

TEST_P(LinksTest, OpeningAndClosingBindAndReleaseTheField) {
  TField* voice = fComp->Link().Field();
  ASSERT_NE(voice, nullptr);
  EXPECT_TRUE(voice->IsBlob());
  fTable->Close();
  EXPECT_EQ(fComp->Link().Field(), nullptr);
  EXPECT_FALSE(fComp->Link().Active());
  // Closing reports a data change to the link but none to the source's handler, unlike opening
  // below.
  EXPECT_EQ(fLog, (Log{"link DataChange", "link ActiveChange off", "source StateChange 0"}));
  fLog.clear();
  fTable->AfterOpen = [this](TDataSet*) { fLog.push_back("AfterOpen"); };
  fTable->Open();
  EXPECT_NE(fComp->Link().Field(), nullptr);
  // The link is bound and active before AfterOpen, so a handler there can already use its field.
  EXPECT_EQ(fLog, (Log{"link DataChange", "link ActiveChange on", "source StateChange 1",
                       "source DataChange nil", "AfterOpen", "AfterScroll"}));
  EXPECT_NE(ErrorOf([&] { fComp->Link().SetFieldName("Voic"); }).find("Field 'Voic' not found"),
            std::string::npos);
  // A failed name leaves the link without a field instead of on the earlier one.
  EXPECT_EQ(fComp->Link().Field(), nullptr);
}

TEST_P(LinksTest, LinksEditOnlyWhereTheyMay) {
  struct Case {
    // The first case allows editing; each of the others changes one of these settings, which is
    // enough to refuse it.
    bool autoEdit, readOnlyLink, enabled;
    bool editing;
  } cases[] = {{true, false, true, true},
               {false, false, true, false},
               {true, true, true, false},
               {true, false, false, false}};
  for (const auto& c : cases) {
    fSource->SetAutoEdit(c.autoEdit);
    fSource->SetEnabled(c.enabled);
    fComp->Link().SetReadOnly(c.readOnlyLink);
    EXPECT_EQ(fComp->Link().Edit(), c.editing);
    EXPECT_EQ(fTable->State(), c.editing ? dsEdit : dsBrowse);
    // Brings the table back to browse state, so that the next case does not find it already
    // editing.
    fTable->Cancel();
  }
  // A disabled source passes nothing on.
  fSource->SetEnabled(false);
  fLog.clear();
  fTable->Next();
  // AfterScroll is the table's own event and still comes; the handlers of source and link do not.
  EXPECT_EQ(fLog, (Log{"AfterScroll"}));
}

TEST_P(LinksTest, FreeingTheDataSourceClearsTheComponentsReference) {
  delete fSource;
  // Keeps TearDown from deleting the source a second time.
  fSource = nullptr;
  EXPECT_EQ(fComp->DataSource(), nullptr);
  EXPECT_EQ(fComp->Link().Field(), nullptr);
  fTable->Next();  // the table no longer knows the source
  // And the other way round: a component freed before its source.
  fSource = new TDataSource();
  auto other = std::make_unique<TBoundComponent>(fLog);
  other->SetDataSource(fSource);
  // The component registered with the source through FreeNotification, so its destruction must
  // withdraw that, or deleting the source would notify a freed object.
  other.reset();
  delete fSource;
  fSource = nullptr;
}

TEST_P(LinksTest, FreeingTheTableDeactivatesItsSources) {
  // The source outlives its table here, so it must drop its pointer and release the link's field.
  fTable.reset();
  EXPECT_EQ(fSource->DataSet(), nullptr);
  EXPECT_EQ(fSource->State(), dsInactive);
  EXPECT_EQ(fComp->Link().Field(), nullptr);
}

// TEST_P only defines the cases; they need an instantiation with parameters to run.
FONORA_DB_ON_EVERY_ENGINE(LinksTest);

}  // namespace
}  // namespace fonora::dbtest
