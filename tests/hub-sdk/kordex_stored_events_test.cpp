// The hub's own stored event log against the simulator.
#include "hub-sdk/kordex_stored_events.h"

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

using namespace vantor::test;
using hubsim::HubSimulator;

// Access-event records with their buffers.
struct AccessRecord {
  // The record's buffers live exactly as long as this wrapper, so a test that stops at a failed
  // ASSERT still gives them back.
  AccessRecord() { KORDEX_SDK_EVT_AccessAlloc(&r); }
  ~AccessRecord() { KORDEX_SDK_EVT_AccessFree(&r); }
  // Not copyable: the destructor of a copy would pass the same buffers to AccessFree a second
  // time.
  AccessRecord(const AccessRecord&) = delete;
  AccessRecord& operator=(const AccessRecord&) = delete;
  tpKORDEX_SDK_EVT_ACCESS r;
};

// Same ownership as AccessRecord, with the equipment pair of alloc and free. The system mode reads
// into this record type too.
struct EquipmentRecord {
  EquipmentRecord() { KORDEX_SDK_EVT_EquipmentAlloc(&r); }
  ~EquipmentRecord() { KORDEX_SDK_EVT_EquipmentFree(&r); }
  EquipmentRecord(const EquipmentRecord&) = delete;
  EquipmentRecord& operator=(const EquipmentRecord&) = delete;
  tpKORDEX_SDK_EVT_EQUIPMENT r;
};

// The two helpers work from opposite ends: store() puts an event straight into the simulator and
// leaves no journal entry, while read() goes through the SDK and sends a packet. Journal checks
// therefore see SDK traffic alone.
class StoredEventsTest : public DeviceTest {
 protected:
  // Returns the id the simulator gave the event, which is what read() and the delete calls expect.
  // The line is taken as the hub holds it, in Latin-1 and with its fields separated by semicolons.
  uint32_t store(const std::string& line, uint32_t value = 0, const std::string& first = "") {
    hubsim::HubStoredEvent e;
    e.line = line;
    e.value = value;
    e.firstText = first;
    return hub_->device().addStoredEvent(e);
  }
  int read(uint32_t id, int mode, void* out, int size) {
    return KORDEX_SDK_EVT_Read(handle_.get(), static_cast<int>(id), mode, out, size);
  }
  // The size goes along because the SDK compares it with the record that the mode fills; a size of
  // 8 is refused further down.
  int readAccess(uint32_t id, AccessRecord& a) {
    return read(id, KORDEX_SDK_EVT_MODE_ACCESS, &a.r, sizeof a.r);
  }
};

TEST_F(StoredEventsTest, TheLogIsWalkedReadAndEmptied) {
  int first = 0;
  // Starts at a value other than 0, so the check below proves that an empty log writes next.
  unsigned next = 9;
  ASSERT_EQ(KORDEX_SDK_EVT_Has(handle_.get(), -1, &first, &next, 0), 0);
  EXPECT_EQ(next, 0u);
  // The four FF bytes at the end are -1 as a 32-bit number.
  EXPECT_EQ(hub_->journal().entries().back().body,
            "E2" + bytes({0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  // The first field of each line is its event type: two events of type 11 and one of type 2, which
  // the delete by type further down picks out.
  const uint32_t a = store("11;2026-03-04 05:06:07;x;y;Ana;B;A;D;3;z");
  const uint32_t b = store("12;2026-03-04 05:06:08;x;y;Bruno;B;A;D;4;z");
  const uint32_t c = store("2;2026-03-04 05:06:09;Sistema iniciado");
  ASSERT_EQ(KORDEX_SDK_EVT_Has(handle_.get(), -1, &first, &next, 0), 0);
  // The first output is the number of stored events, the second the id of the one at the head of
  // the queue.
  EXPECT_EQ(first, 3);
  EXPECT_EQ(next, a);

  // The legacy pull: read the next raw, delete it, ask again.
  char line[256];
  ASSERT_EQ(read(next, KORDEX_SDK_EVT_MODE_RAW, line, sizeof line), 0);
  EXPECT_STREQ(line, "11;2026-03-04 05:06:07;x;y;Ana;B;A;D;3;z");
  // The id travels high byte first. The expected bytes hold it in a single byte, which works as
  // long as the simulator hands out ids below 256.
  EXPECT_EQ(hub_->journal().entries().back().body,
            "E3" + bytes({0, 1, 0, 0, 0, static_cast<int>(a), 0, 0, 0, 16}));
  ASSERT_EQ(KORDEX_SDK_EVT_Delete(handle_.get(), static_cast<int>(a)), 0);
  // Read later: the event goes behind the others.
  ASSERT_EQ(KORDEX_SDK_EVT_ReadAfter(handle_.get(), static_cast<int>(b)), 0);
  // With a deleted and b moved behind c, the queue is c, b: two events left and c at the head.
  ASSERT_EQ(KORDEX_SDK_EVT_Has(handle_.get(), -1, &first, &next, 0), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(next, c);

  // Type 2 matches c alone, so b is the one event that stays.
  ASSERT_EQ(KORDEX_SDK_EVT_Delete_ByType(handle_.get(), 2), 0);
  EXPECT_EQ(hub_->device().storedEvents().size(), 1u);
  // A second event beside b, so that DeleteAll has more than one to remove.
  store("11;2026-03-04 05:06:07;x");
  ASSERT_EQ(KORDEX_SDK_EVT_DeleteAll(handle_.get()), 0);
  EXPECT_EQ(hub_->journal().entries().back().body, "E4" + bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(hub_->device().storedEvents().empty());
  // Reading an id that is gone is reported as NOTHING, not as an invalid call.
  EXPECT_EQ(read(a, KORDEX_SDK_EVT_MODE_RAW, line, sizeof line), KORDEX_SDK_RESULT_NOTHING);
}

TEST_F(StoredEventsTest, RawLinesAreConvertedAndBounded) {
  // The hub's single byte E3 becomes the two UTF-8 bytes of ã in the caller's buffer.
  const uint32_t id = store("11;2026-01-02 03:04:05;x;y;Jo\xE3o;B");
  char line[64] = "stale";
  ASSERT_EQ(read(id, KORDEX_SDK_EVT_MODE_RAW, line, sizeof line), 0);
  EXPECT_STREQ(line, "11;2026-01-02 03:04:05;x;y;João;B");
  char one[1] = {'x'};
  // The size includes the terminator, so a buffer of one byte gets just the zero, and the call
  // still succeeds.
  ASSERT_EQ(read(id, KORDEX_SDK_EVT_MODE_RAW, one, 1), 0);
  EXPECT_EQ(one[0], '\0');
  char small[6];
  // Six bytes take five characters and the terminator. Cutting the line is not reported: the
  // result stays 0.
  ASSERT_EQ(read(id, KORDEX_SDK_EVT_MODE_RAW, small, sizeof small), 0);
  EXPECT_STREQ(small, "11;20");
}

// Access lines by their field count: where each text comes from.
TEST_F(StoredEventsTest, AccessEventsFillTheRecordByTheirFieldCount) {
  // The members a to d are the texts expected in text_a to text_d of the record.
  struct Case {
    std::string line;
    std::string name, a, b, c, d;
    int number;
    uint32_t number32;
  };
  // Counting fields from 0, lines of 10 and 13 fields have b, a, d and the number at 5 to 8. Lines
  // of 12 and 15 fields have them at 7 to 10. The name is at 4 in both layouts. In the 15-field
  // line, field 6 is split at \x04 into text_c "c6" and number32 4321, and text_d is cut to 20
  // characters.
  const Case cases[] = {
      {"11;2026-03-04 05:06:07;f2;f3;Ana;b5;a6;d7;8;f9", "Ana", "a6", "b5", "", "d7", 8, 0},
      {"11;2026-03-04 05:06:07;f2;f3;Ana;f5;f6;b7;a8;d9;10;f11", "Ana", "a8", "b7", "", "d9", 10, 0},
      {"11;2026-03-04 05:06:07;f2;f3;Ana;b5;a6;d7;8;f9;f10;f11;f12", "Ana", "a6", "b5", "", "d7", 8,
       0},
      {"11;2026-03-04 05:06:07;f2;f3;Ana;f5;c6\x04" "4321;b7;a8;d9 longer than twenty chars;10;f11;"
       "f12;f13;f14",
       "Ana", "a8", "b7", "c6", "d9 longer than twent", 10, 4321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const uint32_t id = store(c.line, 0x00120034, "primeiro");
    AccessRecord rec;
    // Every text is emptied before the record is filled.
    std::strcpy(rec.r.text_c, "stale");
    // A value the SDK would not leave by itself: the 0 expected below must have been written by
    // the read.
    rec.r.common.type = 0xEE;
    ASSERT_EQ(readAccess(id, rec), 0);
    EXPECT_EQ(rec.r.common.type, 0);  // an access record carries no type
    // Of the stored 0x00120034 the record keeps 0x34; the 0x12 in the upper half is dropped.
    EXPECT_EQ(rec.r.common.value, 0x34);
    EXPECT_STREQ(rec.r.common.first_text, "primeiro");
    EXPECT_EQ(rec.r.common.year, 2026);
    EXPECT_EQ(rec.r.common.second, 7);
    EXPECT_STREQ(rec.r.user.name, c.name.c_str());
    EXPECT_STREQ(rec.r.text_a, c.a.c_str());
    EXPECT_STREQ(rec.r.text_b, c.b.c_str());
    EXPECT_STREQ(rec.r.text_d, c.d.c_str());
    EXPECT_EQ(rec.r.number, c.number);
    EXPECT_EQ(rec.r.number32, c.number32);
    EXPECT_STREQ(rec.r.text_c, c.c.c_str());
  }
}

TEST_F(StoredEventsTest, StructuredUserTextsQuotesAndBadDates) {
  // A leading \x04 marks a structured user, and each further \x04 starts the next text, so the run
  // of eight skips the empty fields and the document type. The literals are split wherever a hex
  // digit follows \x04, because the escape would otherwise swallow it, as with the f of "f1".
  const std::string user = std::string("\x04") + "Maria\x04Silva\x04" "f1\x04\x04\x04\x04\x04\x04\x04\x04" +
                           "\x04" "123\x04" "555\x04" "7\x04" "8\x04" "99\x04" "3";
  const uint32_t id = store("\"6\";not a date;x;y;" + user + ";\"b\";a \"quoted\";d;2;z");
  AccessRecord rec;
  ASSERT_EQ(readAccess(id, rec), 0);
  EXPECT_EQ(rec.r.common.type, 0);
  EXPECT_STREQ(rec.r.user.name, "Maria");
  EXPECT_STREQ(rec.r.user.surname, "Silva");
  EXPECT_STREQ(rec.r.user.document, "123");
  EXPECT_EQ(rec.r.user.sys_user_id, 99u);
  EXPECT_STREQ(rec.r.text_b, "b");
  // A quote becomes a blank, and blanks at the ends are removed. The blank before the opening
  // quote stays, hence two in the middle, while "b" in quotes comes out as plain b.
  EXPECT_STREQ(rec.r.text_a, "a  quoted");
  // A date that does not parse does not fail the read; its parts are set to 1 instead.
  EXPECT_EQ(rec.r.common.day, 1);
  EXPECT_EQ(rec.r.common.year, 1);
  EXPECT_EQ(rec.r.common.hour, 1);
}

TEST_F(StoredEventsTest, EquipmentAndSystemEvents) {
  // One record serves all four reads, so texts left over from an earlier event would show up in
  // the later checks.
  EquipmentRecord rec;
  const uint32_t login = store("21;2026-05-06 07:08:09;x;y;Operador;f5;c6;f7;b8;d9");
  ASSERT_EQ(read(login, KORDEX_SDK_EVT_MODE_EQUIPMENT, &rec.r, sizeof rec.r), 0);
  EXPECT_STREQ(rec.r.operator_user.name, "Operador");
  EXPECT_STREQ(rec.r.text_c, "c6");
  EXPECT_STREQ(rec.r.text_b, "b8");
  EXPECT_STREQ(rec.r.text_d, "d9");

  // Field 4 is the name again, but for type 26 it goes to the supervisor, where type 21 gave it to
  // the operator.
  const uint32_t logout = store("26;2026-05-06 07:08:09;x;y;Supervisor;f5;c6");
  ASSERT_EQ(read(logout, KORDEX_SDK_EVT_MODE_EQUIPMENT, &rec.r, sizeof rec.r), 0);
  EXPECT_STREQ(rec.r.supervisor_user.name, "Supervisor");

  // Type 24 names two people: the operator is in field 5 and the supervisor in field 7, followed
  // by text_a and the number.
  const uint32_t close = store("24;2026-05-06 07:08:09;x;y;z;Op;s;Sup;Tampa;5");
  ASSERT_EQ(read(close, KORDEX_SDK_EVT_MODE_EQUIPMENT, &rec.r, sizeof rec.r), 0);
  EXPECT_STREQ(rec.r.operator_user.name, "Op");
  EXPECT_STREQ(rec.r.supervisor_user.name, "Sup");
  EXPECT_STREQ(rec.r.text_a, "Tampa");
  EXPECT_EQ(rec.r.number, 5);
  // The login above had put "b8" here, so an empty text shows that the old content was cleared.
  EXPECT_STREQ(rec.r.text_b, "");

  const uint32_t system = store("2;2026-05-06 07:08:09;Sistema iniciado");
  ASSERT_EQ(read(system, KORDEX_SDK_EVT_MODE_SYSTEM, &rec.r, sizeof rec.r), 0);
  EXPECT_STREQ(rec.r.text_a, "Sistema iniciado");
  // Unlike an access record, this one does carry the event type.
  EXPECT_EQ(rec.r.common.type, 2);
}

TEST_F(StoredEventsTest, AModeThatDoesNotFitTheEventOrALineThatDoesNotParse) {
  const uint32_t access = store("11;2026-03-04 05:06:07;x;y;Ana;B;A;D;3;z");
  EquipmentRecord equipment;
  AccessRecord rec;
  EXPECT_EQ(read(access, KORDEX_SDK_EVT_MODE_EQUIPMENT, &equipment.r, sizeof equipment.r),
            KORDEX_SDK_RESULT_INVALID);
  // Right mode, but a size smaller than the record: refused instead of filled in part.
  EXPECT_EQ(read(access, KORDEX_SDK_EVT_MODE_ACCESS, &rec.r, 8), KORDEX_SDK_RESULT_INVALID);
  EXPECT_EQ(readAccess(store("11;2026-03-04"), rec), KORDEX_SDK_RESULT_INVALID);
  // Eleven fields fall between the layouts of 10 and 12, and the line is refused rather than read
  // as the nearest one.
  EXPECT_EQ(readAccess(store("11;2026-03-04 05:06:07;x;y;Ana;B;A;D;3;z;11"), rec),
            KORDEX_SDK_RESULT_INVALID);
  // A type this SDK does not read: nothing filled.
  std::strcpy(rec.r.text_a, "kept");
  // A result of 0 therefore does not prove that the record was filled; a caller that reuses a
  // record keeps its old texts here.
  EXPECT_EQ(readAccess(store("99;2026-03-04 05:06:07;x"), rec), 0);
  EXPECT_STREQ(rec.r.text_a, "kept");
}

// Lengths from the reply are checked against what arrived.
TEST_F(StoredEventsTest, AReplyClaimingMoreThanArrivedIsRefused) {
  hub_->setCommand('E', '3', [](const std::string& packet, HubSimulator&) {
    // The reply is built correctly first and then damaged in one byte, so that the length check is
    // what refuses it.
    std::string reply = hubsim::StoredEventReply(packet, 1, "first", "11;2026-03-04 05:06:07;x");
    // This is the high byte of the line's length: 0x10 times 256 is 4096.
    reply[10] = 0x10;  // the line claims 4096 more bytes
    return reply;
  });
  char line[64] = "kept";
  EXPECT_EQ(read(1, KORDEX_SDK_EVT_MODE_RAW, line, sizeof line), KORDEX_SDK_RESULT_INVALID);
  // The lengths are checked before anything is copied, so the caller's buffer is unchanged.
  EXPECT_STREQ(line, "kept");
  hub_->setCommand('E', '3', [](const std::string& packet, HubSimulator&) {
    std::string reply = hubsim::StoredEventReply(packet, 1, "first", "line");
    reply[9] = 60;  // the first text claims to run past the end
    return reply;
  });
  EXPECT_EQ(read(1, KORDEX_SDK_EVT_MODE_RAW, line, sizeof line), KORDEX_SDK_RESULT_INVALID);
  EXPECT_STREQ(line, "kept");
}

// Busy and a link that is not usable leave the outputs as they were; no
// answer gives -6 and 0.
TEST_F(StoredEventsTest, FailuresAndTheOutputs) {
  const uint32_t id = store("11;2026-03-04 05:06:07;x;y;Ana;B;A;D;3;z");
  int first = 42;
  unsigned next = 43;
  char line[32] = "kept";
  hub_->setBusy(HubSimulator::kForever);
  EXPECT_EQ(KORDEX_SDK_EVT_Has(handle_.get(), -1, &first, &next, 0), KORDEX_SDK_RESULT_BUSY);
  EXPECT_EQ(read(id, KORDEX_SDK_EVT_MODE_RAW, line, sizeof line), KORDEX_SDK_RESULT_BUSY);
  EXPECT_EQ(KORDEX_SDK_EVT_Delete(handle_.get(), 1), KORDEX_SDK_RESULT_BUSY);
  EXPECT_EQ(first, 42);
  EXPECT_EQ(next, 43u);
  EXPECT_STREQ(line, "kept");
  EXPECT_EQ(hub_->journal().size(), 3u);  // each sent once
  hub_->setBusy(0);

  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(KORDEX_SDK_EVT_Has(handle_.get(), -1, &first, &next, 0), KORDEX_SDK_RESULT_NO_ANSWER);
  // Only the no-answer case overwrites both outputs, which is why they are set again before the
  // next step.
  EXPECT_EQ(first, -6);
  EXPECT_EQ(next, 0u);
  EXPECT_EQ(KORDEX_SDK_EVT_ReadAfter(handle_.get(), 1), KORDEX_SDK_RESULT_NO_ANSWER);
  ASSERT_TRUE(hub_->setListening(true));

  first = 42;
  next = 43;
  linkNeverUsable();
  EXPECT_EQ(KORDEX_SDK_EVT_Has(handle_.get(), -1, &first, &next, 0),
            KORDEX_SDK_RESULT_NOT_CONNECTED);
  EXPECT_EQ(read(id, KORDEX_SDK_EVT_MODE_RAW, line, sizeof line), KORDEX_SDK_RESULT_NOT_CONNECTED);
  EXPECT_EQ(first, 42);
  EXPECT_EQ(next, 43u);
  EXPECT_STREQ(line, "kept");
  // A missing buffer is reported as INVALID even though the link is still unusable: the arguments
  // are checked before the link.
  EXPECT_EQ(read(id, KORDEX_SDK_EVT_MODE_RAW, nullptr, 10), KORDEX_SDK_RESULT_INVALID);
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
