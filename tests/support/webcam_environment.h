// The virtual webcam as a test starts it: every variable that picks its
// picture, paces it or makes it fail is cleared, so it shows its test
// pattern and answers; what the test then sets, or what was cleared, comes
// back as it was when the object goes. Its start and dark frames and its
// log stay as the test's environment has them unless set here.
#ifndef JTUVRA_TESTS_WEBCAM_ENVIRONMENT_H
#define JTUVRA_TESTS_WEBCAM_ENVIRONMENT_H

#include <gtest/gtest.h>

#include <string>

#include "png_file.h"
#include "scoped_variable.h"

class WebcamEnvironment : public ScopedEnvironment {
public:
    WebcamEnvironment() {
        for (const char* name :
             {"VWEBCAM_PICTURE", "VWEBCAM_SCENE", "VWEBCAM_TAG", "VWEBCAM_FPS", "VWEBCAM_FAIL",
              "VWEBCAM_HANG", "VWEBCAM_OFFSETS", "VWEBCAM_MEMORY_SIZE", "VWEBCAM_CAPTURE_RESULT"}) {
            unset(name);
        }
    }

    // The camera answers with this picture, written under this name to the
    // test's temporary folder.
    void show(const testpng::Frame& picture, const std::string& name) {
        const std::string path = ::testing::TempDir() + name;
        ASSERT_TRUE(testpng::write(path, picture));
        set("VWEBCAM_PICTURE", path);
        unset("VWEBCAM_FAIL");
    }
};

#endif
