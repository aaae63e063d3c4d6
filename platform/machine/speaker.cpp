#include "platform/machine/speaker.h"

#include "platform/machine/clock.h"

namespace platform {
namespace {

struct SpeakerState {
    std::vector<SpeakerEvent> Events;
};

SpeakerState Speaker;

}  // namespace

void Sound(int frequencyHz) {
    Speaker.Events.push_back({Now(), frequencyHz > 0 ? frequencyHz : 0});
}

void NoSound() {
    Speaker.Events.push_back({Now(), 0});
}

const std::vector<SpeakerEvent>& SpeakerEvents() {
    return Speaker.Events;
}

void ResetSpeaker() {
    Speaker.Events.clear();
}

}  // namespace platform
