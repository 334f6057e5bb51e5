# Runs the `test do` block of packaging/homebrew/pelorin.rb without Homebrew,
# against the programs and the library installed under PREFIX, through a stand-in for the few
# parts of Homebrew's Formula class that the formula uses. It checks first
# that the formula builds the release archive of VERSION, with a well-formed
# sum. Exit status 77: minitest, whose assertions Homebrew's tests use, is
# not available.
#   ruby homebrew-stub.rb FORMULA VERSION PREFIX TESTPATH
require "English"
require "pathname"
require "socket"
begin
  require "minitest"
rescue LoadError
  puts "SKIP: minitest is not available to run the formula's test block"
  exit 77
end

# Nothing newer than Ruby 2.6 here: that is the ruby macOS ships.
class Formula
  include Minitest::Assertions
  attr_accessor :assertions

  class << self
    attr_reader :stable_url, :stable_sha256, :test_block

    def inherited(subclass)
      super
      Formula.instance_variable_set(:@loaded, subclass)
    end

    def loaded
      Formula.instance_variable_get(:@loaded)
    end

    def url(url, **_options)
      @stable_url = url
    end

    def sha256(sum)
      @stable_sha256 = sum
    end

    def test(&block)
      @test_block = block
    end

    # What the test block does not use.
    def desc(*); end
    def homepage(*); end
    def license(*); end
    def head(*, **); end
    def depends_on(*); end
    def service; end
  end

  attr_reader :prefix, :testpath

  def initialize(prefix, testpath)
    @prefix = Pathname(prefix)
    @testpath = Pathname(testpath)
    @assertions = 0
  end

  def bin
    prefix/"bin"
  end

  def sbin
    prefix/"sbin"
  end

  def lib
    prefix/"lib"
  end

  def include
    prefix/"include"
  end

  def man3
    prefix/"share/man/man3"
  end

  # As Homebrew's: runs the command without a shell, fails the test when it
  # fails.
  def system(cmd, *args)
    ok = Kernel.system(cmd.to_s, *args.map(&:to_s))
    assert ok, "failed: #{([cmd] + args).join(" ")}"
  end

  # Homebrew takes the version from the archive's name.
  def version
    self.class.stable_url[/v(\d+(?:\.\d+)+)\.tar\.gz\z/, 1]
  end

  # As Homebrew's: a TCP port that is free now.
  def free_port
    server = TCPServer.new("127.0.0.1", 0)
    server.addr[1]
  ensure
    server&.close
  end

  # As Homebrew's: the command's standard output, its exit status asserted.
  def shell_output(cmd, result = 0)
    output = `#{cmd}`
    assert_equal result, $CHILD_STATUS.exitstatus, "exit status of: #{cmd}"
    output
  end

  def run_test
    Dir.chdir(testpath) { instance_exec(&self.class.test_block) }
  end
end

# Homebrew's ENV.cc names the compiler of its build environment; here the
# C compiler the caller names (PELORIN_TEST_CC), or cc.
def ENV.cc
  fetch("PELORIN_TEST_CC", "cc")
end

formula_file, project_version, prefix, testpath = ARGV
load formula_file
formula = Formula.loaded.new(prefix, testpath)
url = formula.class.stable_url
sum = formula.class.stable_sha256
abort "FAIL: the formula builds #{url}, not the release of #{project_version}" unless formula.version == project_version
abort "FAIL: sha256 is not 64 hex digits: #{sum}" unless sum.match?(/\A\h{64}\z/)
puts "ok: the formula builds the archive of v#{project_version}"
begin
  formula.run_test
rescue Minitest::Assertion => e
  abort "FAIL: the formula's test block: #{e.message}"
end
puts "ok: the formula's test block passes against the programs in #{prefix}"
