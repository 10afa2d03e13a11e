/*
 * Checks the exact bytes of a multipart form body: AddPart collects named parts, then BuildBody
 * joins them with the given boundary and replaces the content of the target stream.
 */
#include "net/multipart.h"

#include <gtest/gtest.h>

#include <string>

using namespace arkivo;

TEST(MultipartTest, BodyBytes) {
  TMBMultipart form;
  // The explicit length keeps the zero byte; without it the string would end after one byte.
  MemoryStream data(std::string("\x01\x00packed", 8));
  data.Seek(0, SeekOrigin::End);
  ASSERT_TRUE(form.AddPart("Mobile_Request", data));
  // The whole content was taken although the position was at the end, and the source is left at
  // its start.
  EXPECT_EQ(data.Position(), 0u);
  MemoryStream body("previous content");
  ASSERT_TRUE(form.BuildBody("B0undary", body));
  EXPECT_EQ(body.ToString(),
            "--B0undary\r\n"
            "Content-Disposition: form-data; name=\"Mobile_Request\"\r\n\r\n" +
                std::string("\x01\x00packed", 8) +
                "\r\n"
                "--B0undary--\r\n");
  EXPECT_EQ(body.Position(), body.Size());
}

TEST(MultipartTest, EmptyDataRepeatedNamesAndCopies) {
  TMBMultipart form;
  // A part without data still gets its header, the blank line and the closing line break.
  MemoryStream empty;
  MemoryStream value("v");
  form.AddPart("a\"b", empty);  // written unchanged: the caller avoids such names
  form.AddPart("x", value);
  form.AddPart("x", value);
  value.Clear();  // parts keep their own copies
  MemoryStream body;
  ASSERT_TRUE(form.BuildBody("b", body));
  EXPECT_EQ(body.ToString(),
            "--b\r\nContent-Disposition: form-data; name=\"a\"b\"\r\n\r\n\r\n"
            "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n"
            "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n"
            "--b--\r\n");
}

TEST(MultipartTest, NoPartsLeavesTheTargetAlone) {
  TMBMultipart form;
  MemoryStream body("keep me");
  EXPECT_FALSE(form.BuildBody("b", body));
  EXPECT_EQ(body.ToString(), "keep me");
}
