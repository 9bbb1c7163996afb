#include "test_util.h"

namespace vt {
std::vector<Box> BoxRecorder::boxes;
std::function<int(const Box &)> BoxRecorder::answer;
std::function<void(const Box &)> BoxRecorder::onBox;
}
