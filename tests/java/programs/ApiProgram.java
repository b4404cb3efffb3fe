import tuvra.FrameStream;
import tuvra.Tuvra;
import tuvra.VuroCamera;

/** Robot programs that end in the ways a test watches from outside the JVM. */
public final class ApiProgram {
    private ApiProgram() {}

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "order":
                order();
                return;
            case "grab":
                System.out.println("frame of " + VuroCamera.grab().length + " pixels");
                return;
            case "stream-return":
            case "stream-wait":
                stream(args[0].equals("stream-wait"));
                return;
            default:
                break;
        }
        Tuvra robot = Tuvra.open();
        VuroCamera head = VuroCamera.open();
        robot.setSpeed(40, -40);
        head.turn(30, 20);
        switch (args[0]) {
            case "return":
                System.out.println("driving");
                return;
            case "throw":
                throw new IllegalStateException("on purpose");
            case "keep":
                robot.setStopOnExit(false);
                head.setStopOnExit(false);
                return;
            case "wait":
                System.out.println("ready");
                while (true) {
                    Thread.sleep(1000);
                }
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    // A stream that a daemon thread reads, with a timeout far beyond the
    // test; the program then waits for a signal, or ends at the end of its
    // standard input.
    private static void stream(boolean wait) throws Exception {
        final FrameStream frames = VuroCamera.stream();
        frames.setTimeout(600000);
        Thread reader =
                new Thread("reader") {
                    @Override
                    public void run() {
                        try {
                            while (true) {
                                frames.next();
                            }
                        } catch (IllegalStateException closedAtExit) {
                            // the shutdown hook closed the stream
                        }
                    }
                };
        reader.setDaemon(true);
        reader.start();
        System.out.println("ready");
        while (wait) {
            Thread.sleep(1000);
        }
        while (System.in.read() >= 0) {
            // until the end
        }
    }

    // Java's lines and the native's, in the order written.
    private static void order() {
        System.out.print("a ");
        Tuvra.printFP(1.5);
        System.out.println("b");
        Tuvra.printFP(-2);
        System.out.print("c");
        System.out.println();
        Tuvra.printFP(0.25);
    }
}
