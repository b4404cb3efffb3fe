import tuvra.Tuvra;
import tuvra.TuvraMotorLimits;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/** Runs the Java API on another board library and checks what it reports. */
public final class AltBoardCheck {
    private static int failures;

    private static void expect(String what, Object actual, Object expected) {
        boolean same = expected.equals(actual);
        System.out.println((same ? "ok   " : "FAIL ") + what + ": " + actual);
        if (!same) failures++;
    }

    public static void main(String[] args) throws Exception {
        Tuvra robot = Tuvra.open();
        expect("setSpeed", robot.setSpeed(1, 2), true);
        expect("left speed", robot.getLeftMotorSpeed(), 7);
        expect("right speed", robot.getRightMotorSpeed(), -7);
        expect("time left", robot.getBatteryTimeLeft(), 50 * 60 / 80);
        expect("left motor error", robot.leftMotorError(), true);
        expect("version", robot.getSoftwareVersion(), "OS revision 9.8 Protocol 7.6");
        TuvraSensorReading r = robot.readLongRangeSensors();
        expect("long range", r.leftSensors[0] + "," + r.leftSensors[1], "2,1");
        VuroCamera.open();
        VuroCamera.moveTo(0, 0);
        expect("pan angle", VuroCamera.panAngle(), -1);
        expect("tilt angle", VuroCamera.tiltAngle(), 0);
        TuvraMotorLimits limits = VuroCamera.tiltLimits();
        expect("tilt limits", limits.toString(), "[-500, 500]");
        expect("tilt blocked", VuroCamera.tiltBlocked(), true);
        expect("pan blocked", VuroCamera.panBlocked(), false);
        System.exit(failures == 0 ? 0 : 1);
    }
}
