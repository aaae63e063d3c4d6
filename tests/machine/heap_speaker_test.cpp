// The emulated PC's heap and speaker.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "platform/machine/pc.h"
#include "platform/machine/speaker.h"

namespace {

using namespace platform;

TEST(Heap, AllocationsCountAgainstTheLimit) {
    ResetHeap();
    uint32_t total = LargestFreeBlock();
    EXPECT_EQ(total, 600u * 1024u);
    void* a = HeapAllocate(1586);
    void* b = HeapAllocate(2058);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(LargestFreeBlock(), total - 1586 - 2058);
    HeapFree(a, 1586);
    EXPECT_EQ(LargestFreeBlock(), total - 2058);
    SetHeapLimit(2058 + 100);
    EXPECT_EQ(HeapAllocate(101), nullptr);
    void* c = HeapAllocate(100);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(LargestFreeBlock(), 0u);
    EXPECT_EQ(HeapAllocate(1), nullptr);
    // Putting the size back does not forget what is still held.
    ResetHeap();
    EXPECT_EQ(LargestFreeBlock(), total - 2058 - 100);
    HeapFree(b, 2058);
    HeapFree(c, 100);
    EXPECT_EQ(LargestFreeBlock(), total);
}

TEST(Heap, ALimitBelowWhatIsHeldLeavesNothingFree) {
    ResetHeap();
    void* a = HeapAllocate(500);
    SetHeapLimit(100);
    EXPECT_EQ(LargestFreeBlock(), 0u);
    EXPECT_EQ(HeapAllocate(1), nullptr);
    ResetHeap();
    HeapFree(a, 500);
}

TEST(Speaker, TonesAndSilencesAreRecordedWithTheirTimes) {
    ResetMachine();
    UseVirtualClock();
    ResetSpeaker();
    Sound(1000);
    DelayMs(50);
    Sound(455);
    DelayMs(50);
    NoSound();
    const std::vector<SpeakerEvent>& events = SpeakerEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].TimeMs, 0);
    EXPECT_EQ(events[0].FrequencyHz, 1000);
    EXPECT_EQ(events[1].TimeMs, 50);
    EXPECT_EQ(events[1].FrequencyHz, 455);
    EXPECT_EQ(events[2].TimeMs, 100);
    EXPECT_EQ(events[2].FrequencyHz, 0);
    ResetSpeaker();
    EXPECT_TRUE(SpeakerEvents().empty());
    UseRealClock();
}

}  // namespace
