// The persistent pipeline library over the Direct3D 12 stand-in: names, the
// load-or-create-and-store rule, the file rules of a save, refused and damaged
// files, and a library saved in one process and used in the next.
#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"

#include <d3dcompiler.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Drives the pipeline library through its whole life: it reads its two files, serves compute
// pipelines by name, and saves when the last reference goes. Tests therefore put the library in an
// inner scope and look at the files after that scope closes. What was read from disk is kept as
// process-wide state, so the fixture resets it around every test and points it at a folder of the
// test's own. One test starts this same executable again with an added environment variable, to
// show that a saved library works in a second process.
extern char** environ;

using Microsoft::WRL::ComPtr;
using rive::ulvo::PipelineLibrary;

namespace {

// When this variable is set, the process is the spawned child: SetUp uses the folder it names, and
// TearDown leaves that folder for the parent to check and delete.
constexpr const char* kChildFolder = "ULVO_PIPELINE_LIBRARY_CHILD_FOLDER";

// Binary mode keeps CR LF pairs as they are on disk, which the size checks depend on. A file that
// cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are on disk when this returns.
void spit(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A device, a tagged and an untagged root signature of one UAV, and compute
// descriptions of two shaders.
class PipelineLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    folder = std::filesystem::temp_directory_path() / ("ulvo-pipelines-" + std::to_string(getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (const char* child = getenv(kChildFolder)) folder = child;
    // This has to come before the first forDevice call, so that the library reads from this folder
    // and not from state left by an earlier test.
    PipelineLibrary::resetProcessStateForTesting(&folder);
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
    // Zeroed fields mean register 0, space 0 and visibility to all stages, which matches u0 in the
    // compiled shader.
    D3D12_ROOT_PARAMETER1 p{};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC rd{};
    rd.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    rd.Desc_1_1 = {1, &p, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    ComPtr<ID3DBlob> blob;
    ASSERT_EQ(D3D12SerializeVersionedRootSignature(&rd, &blob, nullptr), S_OK);
    // Both root signatures come from the same blob, so the private data set below is the only
    // thing that tells them apart.
    ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&tagged)),
              S_OK);
    ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&untagged)),
              S_OK);
    const uint64_t tag = 0x1234;
    ASSERT_EQ(tagged->SetPrivateData(rive::ulvo::kRootSignatureTagGuid, sizeof tag, &tag), S_OK);
    // Different stored values give different bytecode, and so two pipelines with different names.
    shaders[0] = compile(7);
    shaders[1] = compile(9);
  }
  void TearDown() override {
    PipelineLibrary::resetProcessStateForTesting(nullptr);
    if (!getenv(kChildFolder)) std::filesystem::remove_all(folder);
  }

  ComPtr<ID3DBlob> compile(int value) {
    std::string src = "RWByteAddressBuffer o : register(u0); [numthreads(1,1,1)] void main() { o.Store(0, " +
                      std::to_string(value) + "); }";
    ComPtr<ID3DBlob> code;
    // EXPECT is used because the fatal ASSERT form cannot appear in a function that returns a
    // value.
    EXPECT_EQ(D3DCompile(src.data(), src.size(), "t.hlsl", nullptr, nullptr, "main", "cs_5_0", 0, 0, &code, nullptr),
              S_OK);
    return code;
  }

  // The description only borrows the shader bytes, so it is valid while the fixture's blobs live.
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc(int shader, ID3D12RootSignature* root) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC d{};
    d.pRootSignature = root;
    d.CS = {shaders[shader]->GetBufferPointer(), shaders[shader]->GetBufferSize()};
    return d;
  }

  // The pipeline is dropped on return. Callers judge the outcome by the result code and by the
  // library's names and dirty flag.
  HRESULT request(PipelineLibrary& library, int shader, ID3D12RootSignature* root) {
    ComPtr<ID3D12PipelineState> pipeline;
    return library.compute(desc(shader, root), IID_PPV_ARGS(&pipeline));
  }

  std::filesystem::path bin() const { return folder / "d3d12-pipelines.bin"; }
  std::filesystem::path namesFile() const { return folder / "d3d12-pipelines.names"; }

  std::filesystem::path folder;
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12RootSignature> tagged, untagged;
  ComPtr<ID3DBlob> shaders[2];
};

TEST_F(PipelineLibraryTest, NamesAreKindAndTwoHexLanesOfTheDescriptionAndTag) {
  std::wstring a = rive::ulvo::computePipelineName(desc(0, tagged.Get()), 1);
  // One kind letter and two lanes of 16 hex digits make 1 + 2 * 16 = 33 characters.
  ASSERT_EQ(a.size(), 33u);
  EXPECT_EQ(a[0], L'c');
  for (size_t i = 1; i < a.size(); ++i) EXPECT_TRUE(iswxdigit(a[i]) && !iswupper(a[i])) << i;
  EXPECT_EQ(a, rive::ulvo::computePipelineName(desc(0, untagged.Get()), 1));  // the root signature's pointer is no part
  EXPECT_NE(a, rive::ulvo::computePipelineName(desc(0, tagged.Get()), 2));
  EXPECT_NE(a, rive::ulvo::computePipelineName(desc(1, tagged.Get()), 1));
  D3D12_GRAPHICS_PIPELINE_STATE_DESC g{};
  std::wstring empty = rive::ulvo::graphicsPipelineName(g, 0);
  EXPECT_EQ(empty[0], L'g');
  // A single changed field in an otherwise zeroed description has to change the name.
  g.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  EXPECT_NE(empty, rive::ulvo::graphicsPipelineName(g, 0));
}

TEST_F(PipelineLibraryTest, SavesThroughATemporaryFileAndWritesTheNamesAfter) {
  {
    auto library = PipelineLibrary::forDevice(device.Get());
    ASSERT_TRUE(library->on());
    // While one library for the device is alive, a further request returns that same object.
    EXPECT_EQ(library, PipelineLibrary::forDevice(device.Get()));
    ASSERT_EQ(request(*library, 0, tagged.Get()), S_OK);
    ASSERT_EQ(request(*library, 1, tagged.Get()), S_OK);
    EXPECT_TRUE(library->dirty());
  }
  // The library was released at the end of the scope above, and that is when it saves.
  ASSERT_TRUE(std::filesystem::exists(bin()));
  EXPECT_FALSE(std::filesystem::exists(folder / "d3d12-pipelines.bin.tmp"));
  const std::string names = slurp(namesFile());
  // Each line is a 33-character name and CR LF, 35 bytes in all, so the first line ending sits at
  // offset 33.
  EXPECT_EQ(names.size(), 2u * 35u);
  EXPECT_NE(names.find(std::string(1, 'c')), std::string::npos);
  EXPECT_EQ(names.substr(33, 2), "\r\n");
}

// The second half of the test below, run in a process of its own.
TEST_F(PipelineLibraryTest, ChildLoadsWhatTheParentSaved) {
  // In an ordinary run the variable is absent and the test is skipped. Only the spawned process
  // gets past this line.
  if (!getenv(kChildFolder)) GTEST_SKIP() << "run by SavedLibraryIsLoadedAndUsedInASecondProcess";
  auto library = PipelineLibrary::forDevice(device.Get());
  ASSERT_TRUE(library->on());
  EXPECT_EQ(library->names().size(), 1u);
  ASSERT_EQ(request(*library, 0, tagged.Get()), S_OK);
  EXPECT_FALSE(library->dirty());  // loaded from the library, not created and stored
}

TEST_F(PipelineLibraryTest, SavedLibraryIsLoadedAndUsedInASecondProcess) {
  {
    auto library = PipelineLibrary::forDevice(device.Get());
    // The scope ends before the spawn, so the files are complete when the child reads them.
    ASSERT_EQ(request(*library, 0, tagged.Get()), S_OK);
  }
  const std::string saved = slurp(bin());
  ASSERT_FALSE(saved.empty());
  std::string filter = "--gtest_filter=PipelineLibraryTest.ChildLoadsWhatTheParentSaved";
  // The environment array holds pointers into this string, so it has to outlive the spawn call.
  std::string env = std::string(kChildFolder) + "=" + folder.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  // posix_spawn finds the end of the array by its null entry.
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status is meaningful only after a normal exit, so this is checked first. A failed
  // check in the child gives a nonzero status.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(bin()), saved);  // nothing new to save
}

TEST_F(PipelineLibraryTest, UntaggedRootSignaturesKeepTheirPipelinesOutOfTheLibrary) {
  {
    auto library = PipelineLibrary::forDevice(device.Get());
    EXPECT_EQ(request(*library, 0, untagged.Get()), S_OK);
    // The second request would find a stored pipeline if the first had left one. The library stays
    // clean and nameless after both.
    EXPECT_EQ(request(*library, 0, untagged.Get()), S_OK);
    EXPECT_FALSE(library->dirty());
    EXPECT_TRUE(library->names().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(bin()));
}

TEST_F(PipelineLibraryTest, NamesFilesWithCrLfAndBlankLinesReadAsWithLf) {
  // An empty library the driver accepts, and a names file in each form.
  ComPtr<ID3D12Device1> device1;
  ASSERT_EQ(device.As(&device1), S_OK);
  ComPtr<ID3D12PipelineLibrary> empty;
  // Null data of length 0 creates an empty library, whose serialized form the driver will accept
  // again.
  ASSERT_EQ(device1->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&empty)), S_OK);
  std::string bytes(empty->GetSerializedSize(), '\0');
  ASSERT_EQ(empty->Serialize(bytes.data(), bytes.size()), S_OK);
  spit(bin(), bytes);
  std::unordered_set<std::string> seen[2];
  const std::string forms[2] = {"cAAA\r\n\r\ncBBB\r\n", "cAAA\ncBBB\n\n"};
  for (int i = 0; i < 2; ++i) {
    spit(namesFile(), forms[i]);
    // Without the reset, the second pass would get the names already read for the first form.
    PipelineLibrary::resetProcessStateForTesting(&folder);
    seen[i] = PipelineLibrary::forDevice(device.Get())->names();
  }
  EXPECT_EQ(seen[0], (std::unordered_set<std::string>{"cAAA", "cBBB"}));
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(PipelineLibraryTest, ARefusedLibraryIsRebuiltAndReplacedWhateverItsSize) {
  // This is far larger than the rebuilt library, so the rule that spares a larger file would keep
  // it if that rule applied to refused data.
  const std::string damaged(100000, 'x');
  spit(bin(), damaged);
  spit(namesFile(), "cAAA\r\n");
  {
    auto library = PipelineLibrary::forDevice(device.Get());
    ASSERT_TRUE(library->on());
    // The library is dirty before any request, so the damaged file gets replaced. Its names are
    // dropped with it.
    EXPECT_TRUE(library->dirty());
    EXPECT_TRUE(library->names().empty());
    ASSERT_EQ(request(*library, 0, tagged.Get()), S_OK);
  }
  const std::string rebuilt = slurp(bin());
  EXPECT_LT(rebuilt.size(), damaged.size());
  EXPECT_NE(rebuilt, damaged);
  // One line of 35 bytes remains: the new pipeline's name, without the old cAAA.
  EXPECT_EQ(slurp(namesFile()).size(), 35u);
}

TEST_F(PipelineLibraryTest, ALargerFileOnDiskIsLeftAlone) {
  {
    auto library = PipelineLibrary::forDevice(device.Get());
    ASSERT_EQ(request(*library, 0, tagged.Get()), S_OK);
    // The write happens while the library is alive and dirty, so the save at the end of the scope
    // meets the larger file.
    spit(bin(), std::string(100000, 'y'));  // another process saved a larger library meanwhile
  }
  EXPECT_EQ(slurp(bin()), std::string(100000, 'y'));
  // The names are written only after the library file, so a skipped save leaves no names file
  // either.
  EXPECT_FALSE(std::filesystem::exists(namesFile()));
}

TEST_F(PipelineLibraryTest, AKnownNameWhoseLoadFailsIsCreatedAndNotStoredAgain) {
  // The driver's library holds shader 0's pipeline under shader 1's name.
  ComPtr<ID3D12Device1> device1;
  ASSERT_EQ(device.As(&device1), S_OK);
  ComPtr<ID3D12PipelineLibrary> driver;
  ASSERT_EQ(device1->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&driver)), S_OK);
  ComPtr<ID3D12PipelineState> p0;
  D3D12_COMPUTE_PIPELINE_STATE_DESC d0 = desc(0, tagged.Get());
  ASSERT_EQ(device->CreateComputePipelineState(&d0, IID_PPV_ARGS(&p0)), S_OK);
  uint64_t tag = 0x1234;
  std::wstring name1 = rive::ulvo::computePipelineName(desc(1, tagged.Get()), tag);
  // The name is known, but the stored pipeline does not match shader 1's description, so loading
  // it is bound to fail.
  ASSERT_EQ(driver->StorePipeline(name1.c_str(), p0.Get()), S_OK);
  std::string bytes(driver->GetSerializedSize(), '\0');
  ASSERT_EQ(driver->Serialize(bytes.data(), bytes.size()), S_OK);
  spit(bin(), bytes);
  // The name is a letter and hex digits, so narrowing it character by character loses nothing.
  spit(namesFile(), std::string(name1.begin(), name1.end()) + "\r\n");

  auto library = PipelineLibrary::forDevice(device.Get());
  ASSERT_EQ(library->names().size(), 1u);
  EXPECT_EQ(request(*library, 1, tagged.Get()), S_OK);  // load refused, created on the device
  EXPECT_FALSE(library->dirty());                       // and its store failed without effect
}

TEST_F(PipelineLibraryTest, ALibraryMadeAfterTheFirstDiedReusesWhatTheProcessReadFirst) {
  {
    auto first = PipelineLibrary::forDevice(device.Get());
    ASSERT_EQ(request(*first, 0, tagged.Get()), S_OK);
  }
  ASSERT_TRUE(std::filesystem::exists(bin()));
  // No reset comes between the two libraries, so the second does not see the file that the first
  // has just saved.
  auto second = PipelineLibrary::forDevice(device.Get());
  EXPECT_TRUE(second->names().empty());  // the files were read when the first was made: empty then
  EXPECT_FALSE(second->dirty());
}

}  // namespace
