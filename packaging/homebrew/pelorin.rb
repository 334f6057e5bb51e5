# Homebrew formula for pelorin, the LAN service discovery responder, its
# client pelorin-ask, its configuration check pelorin-check and the client
# library libpelorin (header, shared and static library, pelorin.pc,
# man 3 pelorin), which programs use to find responders. This is the
# template: `make dist DIST_URL=...` writes build/dist/pelorin.rb from it,
# with the url and sha256 of the source archive it makes. Copy that one into
# a tap of your own (brew tap-new), then
#   brew install --build-from-source pelorin && brew test pelorin
class Pelorin < Formula
  desc "LAN service discovery responder and client, over UDP"
  homepage "https://github.com/pelorin/pelorin"
  # Placeholders: make dist fills in the source archive's url and sha256.
  url "https://github.com/pelorin/pelorin/archive/refs/tags/v0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license "MIT"
  head "https://github.com/pelorin/pelorin.git", branch: "main"

  depends_on "cmake" => :build
  depends_on "pkgconf" => [:build, :test]
  depends_on "libyaml"

  def install
    # The GNU layout of the project's install: pelorin in sbin, pelorin-ask
    # and pelorin-check in bin, libpelorin in lib (lib/pkgconfig/pelorin.pc
    # too) and pelorin.h in include, the man pages in share/man, examples in
    # share/doc/pelorin.
    system "cmake", "-S", ".", "-B", "build", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
    # Homebrew keeps a changed config.yaml on upgrade.
    (etc/"pelorin").install "examples/config.yaml"
  end

  # pelorin reads config.yaml from its working directory.
  service do
    run opt_sbin/"pelorin"
    working_dir etc/"pelorin"
    keep_alive true
    log_path var/"log/pelorin.log"
    error_log_path var/"log/pelorin.err.log"
  end

  test do
    require "socket"

    assert_match "pelorin-ask #{version}", shell_output("#{bin}/pelorin-ask --version")

    # The word is answered only while something accepts TCP on 127.0.0.1 at
    # its port; the listen queue takes the probe without an accept.
    service = TCPServer.new("127.0.0.1", 0)
    service_port = service.addr[1]
    port = free_port
    (testpath/"config.yaml").write <<~YAML
      server_port: #{port}
      services:
        web: #{service_port}
    YAML
    assert_equal "config.yaml: loads\nserver_port: #{port}\nservices: 1\n  \"web\": #{service_port}\n",
                 shell_output("cd #{testpath} && #{bin}/pelorin-check")

    out = testpath/"out.txt"
    pid = spawn((sbin/"pelorin").to_s, chdir: testpath.to_s, out: out.to_s, err: (testpath/"err.txt").to_s)
    begin
      # The start-up report ends with a line of 50 hyphens once the port is
      # bound. The output is UTF-8 whatever the locale: read it as bytes.
      50.times do
        break if out.exist? && out.binread.include?("-" * 50)

        sleep 0.1
      end
      reply = shell_output("#{bin}/pelorin-ask --port #{port} --timeout 2 web 127.0.0.1")
      assert_match(/\A\d+\.\d+\.\d+\.\d+:#{service_port} from 127\.0\.0\.1:#{port}\n\z/, reply)
      # The console line of the answered request ends with the reply sent.
      address = reply[/\A[\d.]+/]
      20.times do
        break if out.binread.include?("SERVER_IP:")

        sleep 0.1
      end
      assert_equal "SERVER_IP:#{address}:#{service_port}", out.binread.lines.last.split.last

      # A program built against the installed libpelorin, with the flags
      # of its pelorin.pc, gets the same answer.
      assert_predicate include/"pelorin.h", :exist?
      assert_predicate man3/"pelorin.3", :exist?
      pc = lib/"pkgconfig/pelorin.pc"
      assert_equal prefix.to_s, shell_output("pkgconf --variable=prefix #{pc}").chomp
      (testpath/"find.c").write <<~C
        #include <pelorin.h>
        #include <stdio.h>
        #include <stdlib.h>

        int main(int argc, char** argv) {
            pelorin_options* options = pelorin_options_new();
            char address[PELORIN_ADDRESS_SIZE];
            unsigned port = 0;
            int result;
            if (argc != 4 || !options || pelorin_options_add_host(options, argv[2], 0) != PELORIN_OK ||
                pelorin_options_set_port(options, (unsigned)atoi(argv[3])) != PELORIN_OK)
                return 2;
            result = pelorin_find(argv[1], options, address, sizeof address, &port);
            pelorin_options_free(options);
            if (result != PELORIN_OK) {
                fprintf(stderr, "%s\\n", pelorin_strerror(result));
                return 1;
            }
            printf("%s:%u\\n", address, port);
            return 0;
        }
      C
      flags = shell_output("pkgconf --cflags --libs #{pc}").split
      system ENV.cc, "find.c", "-o", "find", *flags, "-Wl,-rpath,#{lib}"
      assert_equal "#{address}:#{service_port}\n", shell_output("./find web 127.0.0.1 #{port}")
    ensure
      Process.kill("TERM", pid)
      Process.wait(pid)
      service.close
    end
  end
end
